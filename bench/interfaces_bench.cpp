// Produces bench/RESULTS.md's `interfaces_bench` rows and its "Many links"
// table (BM_MergeManyLinks): the enumeration against the bare platform calls
// it is built on, the merge alone, the probe and the description text.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "interfaces.h"

namespace {

// What list_interfaces cannot avoid: one getifaddrs, one if_nametoindex per
// distinct name, one freeifaddrs.
void BM_BareGetifaddrs(benchmark::State& state) {
  for (auto _ : state) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
      state.SkipWithError("getifaddrs failed");
      break;
    }
    unsigned sum = 0;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
      bool seen = false;
      for (const ifaddrs* earlier = head; earlier != entry; earlier = earlier->ifa_next) {
        if (std::strcmp(earlier->ifa_name, entry->ifa_name) == 0) {
          seen = true;
          break;
        }
      }
      if (!seen)
        sum += if_nametoindex(entry->ifa_name);
    }
    benchmark::DoNotOptimize(sum);
    freeifaddrs(head);
  }
}
BENCHMARK(BM_BareGetifaddrs);

void BM_ListInterfaces(benchmark::State& state) {
  for (auto _ : state) {
    orvelta::InterfaceList list = orvelta::list_interfaces();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_ListInterfaces);

std::uint32_t no_lookup(const char*) {
  return 0;
}

// The part list_interfaces adds on top of the platform calls, without the
// syscall noise: merging one real chain, fetched once.
void BM_MergeRealChain(benchmark::State& state) {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) {
    state.SkipWithError("getifaddrs failed");
    return;
  }
  for (auto _ : state) {
    orvelta::InterfaceList list = orvelta::interfaces_from_ifaddrs(head, &no_lookup);
    benchmark::DoNotOptimize(list.data());
  }
  freeifaddrs(head);
}
BENCHMARK(BM_MergeRealChain);

// A getifaddrs chain as the kernel orders it on a host with `links` links,
// each with one IPv4 address: every link-layer entry, then every address.
struct SyntheticChain {
  explicit SyntheticChain(int links) {
    for (int i = 0; i < links; ++i)
      names.push_back("veth" + std::to_string(i));
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < links; ++i) {
        ifaddrs& node = nodes.emplace_back();
        node = ifaddrs{};
        node.ifa_name = names[i].data();
        node.ifa_flags = 0x1002;
        sockaddr_storage& address = addresses.emplace_back();
        address = sockaddr_storage{};
        address.ss_family = pass == 0 ? AF_PACKET : AF_INET;
        node.ifa_addr = reinterpret_cast<sockaddr*>(&address);
        if (pass == 1) {
          sockaddr_storage& mask = addresses.emplace_back();
          mask = sockaddr_storage{};
          auto* in = reinterpret_cast<sockaddr_in*>(&mask);
          in->sin_family = AF_INET;
          in->sin_addr.s_addr = htonl(0xFFFFFF00);
          node.ifa_netmask = reinterpret_cast<sockaddr*>(&mask);
        }
        if (nodes.size() > 1)
          nodes[nodes.size() - 2].ifa_next = &node;
      }
    }
  }
  std::deque<std::string> names;
  std::deque<ifaddrs> nodes;
  std::deque<sockaddr_storage> addresses;
};

// The merge by name must stay linear in the number of links: the reported
// complexity should be O(N), and the time per link flat from 3 to 4096.
void BM_MergeManyLinks(benchmark::State& state) {
  const SyntheticChain chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    orvelta::InterfaceList list =
        orvelta::interfaces_from_ifaddrs(&chain.nodes.front(), &no_lookup);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_link"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeManyLinks)->RangeMultiplier(4)->Range(4, 4096)->Complexity(benchmark::oN);

orvelta::IpNetwork v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                      std::uint8_t prefix) {
  orvelta::IpNetwork network;
  network.address = {a, b, c, d};
  network.prefix_len = prefix;
  return network;
}

orvelta::Interface eth0_example() {
  orvelta::Interface eth0;
  eth0.name = "eth0";
  eth0.index = 2;
  eth0.flags = 0x11043;
  eth0.mac = std::array<std::uint8_t, 6>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  eth0.networks.push_back(v4(192, 168, 1, 10, 24));
  orvelta::IpNetwork link_local;
  link_local.family = orvelta::IpFamily::V6;
  link_local.address = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                        0x50, 0x54, 0x00, 0xff, 0xfe, 0x12, 0x34, 0x56};
  link_local.prefix_len = 64;
  eth0.networks.push_back(link_local);
  return eth0;
}

// No logger is installed here, so the Found record is dropped at the
// threshold check: this measures the walk alone.
void BM_ProbePrebuiltList(benchmark::State& state) {
  orvelta::InterfaceList list;
  orvelta::Interface lo;
  lo.name = "lo";
  lo.flags = 0x10049;
  lo.networks.push_back(v4(127, 0, 0, 1, 8));
  list.push_back(lo);
  orvelta::Interface vpn = eth0_example();
  vpn.name = "tun_vpn_orvelta";
  list.push_back(vpn);
  orvelta::Interface down = eth0_example();
  down.name = "wlan0";
  down.flags = 0x1002;
  list.push_back(down);
  list.push_back(eth0_example());
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvelta::probe_connected_interface(list));
  }
}
BENCHMARK(BM_ProbePrebuiltList);

void BM_DescribeEth0(benchmark::State& state) {
  const orvelta::Interface eth0 = eth0_example();
  for (auto _ : state) {
    std::string text = orvelta::describe_interface(eth0);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_DescribeEth0);

}  // namespace

BENCHMARK_MAIN();
