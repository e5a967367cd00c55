/*
 * Tests the interface code in two ways. Most tests feed hand-built getifaddrs chains or Interface
 * values through the merge, the connected test, the probe and the text functions, so they need no
 * particular host setup. The last one runs the real enumeration in a child process, on links it
 * creates itself. A Chain owns the memory behind its entries and must outlive the call that reads
 * it, while the resulting list holds its own copies. Tests that log derive from WithLog, which
 * collects the records in a vector for exact comparison.
 */
#include "interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging.h"
#include "test_util.h"

namespace orvelta {
namespace {

// ---------------------------------------------------------------------------
// Address helpers

std::array<std::uint8_t, 16> v4_bytes(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that return
  // void. A mistyped literal is reported with its text and the caller goes on with the zeroed
  // array.
  EXPECT_EQ(inet_pton(AF_INET, text, bytes.data()), 1) << text;
  return bytes;
}

std::array<std::uint8_t, 16> v6_bytes(const char* text) {
  // inet_pton takes any valid spelling, so "2001:DB8::" and "2001:db8::" give the same bytes. The
  // text tests rely on this to feed in forms that the formatter itself would never write.
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

// The prefix is stored as given and not checked against the family, so the caller must keep it
// within 32 here and within 128 for v6().
IpNetwork v4(const char* text, std::uint8_t prefix) {
  return {IpFamily::V4, v4_bytes(text), prefix};
}

IpNetwork v6(const char* text, std::uint8_t prefix) {
  return {IpFamily::V6, v6_bytes(text), prefix};
}

using Mac = std::array<std::uint8_t, 6>;

// ---------------------------------------------------------------------------
// A hand-built getifaddrs chain. Every node and sockaddr lives in a deque so
// pointers stay valid while entries are added.

class Chain {
 public:
  // Builds a link-layer address. `halen` goes into sll_halen and nowhere else: six bytes are
  // copied whatever it says, so a test can pair a real address with a reported length of 0.
  const sockaddr* packet(const Mac& mac, unsigned char halen = 6) {
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_halen = halen;
    std::memcpy(ll.sll_addr, mac.data(), mac.size());
    // Bytes past the sixth must never show up in the record.
    ll.sll_addr[6] = 0xEE;
    // sll_addr has eight bytes, so index 7 is its last.
    ll.sll_addr[7] = 0xEE;
    return store(&ll, sizeof ll);
  }

  // Serves for addresses and netmasks alike. sin_port lies directly before sin_addr, so the
  // non-zero port would show up in the result if a copy started two bytes too early.
  const sockaddr* inet(const char* text) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(80);
    EXPECT_EQ(inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    return store(&in, sizeof in);
  }

  // The flow info lies directly before sin6_addr and the scope id directly behind it. A non-zero
  // value there makes a copy from a wrong offset visible in the 16 address bytes.
  const sockaddr* inet6(const char* text, std::uint32_t scope = 0) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(443);
    in6.sin6_flowinfo = htonl(0x12345);
    in6.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
    return store(&in6, sizeof in6);
  }

  // An address of a family the merge does not decode. The 16 bytes after the family are all ones,
  // so code that took them for a netmask would get a long prefix, where zeros would pass unnoticed
  // as /0.
  const sockaddr* other(sa_family_t family) {
    sockaddr_storage storage{};
    storage.ss_family = family;
    std::memset(reinterpret_cast<char*>(&storage) + sizeof(sa_family_t), 0xFF, 16);
    return store(&storage, sizeof storage);
  }

  // Appends one entry and returns the chain, so calls can be strung together. The builders used as
  // arguments touch `addresses_` and nothing else, so the order in which the compiler evaluates
  // them does not matter. A null address or netmask is a valid entry.
  Chain& add(const char* name, unsigned flags, const sockaddr* address = nullptr,
             const sockaddr* netmask = nullptr) {
    // The name is copied because callers may pass a c_str() of a short-lived string. ifa_name
    // points into the deque's element, which does not move when later names are appended.
    names_.emplace_back(name);
    ifaddrs& node = nodes_.emplace_back();
    // Leaves ifa_next null, so the newest node ends the chain until the next add() links it
    // onward.
    node = ifaddrs{};
    node.ifa_name = names_.back().data();
    node.ifa_flags = flags;
    // ifaddrs has non-const pointers; the cast is harmless because the merge takes the chain as
    // const and just reads it.
    node.ifa_addr = const_cast<sockaddr*>(address);
    node.ifa_netmask = const_cast<sockaddr*>(netmask);
    // The new node is already in the deque, so its predecessor is at size - 2: with two nodes that
    // is index 0. The first node has no predecessor to link from.
    if (nodes_.size() > 1)
      nodes_[nodes_.size() - 2].ifa_next = &node;
    return *this;
  }

  // Null for a chain without entries, which is how an empty getifaddrs list looks. The pointer
  // stays usable as long as the Chain lives.
  const ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  // Copies the caller's local into a slot that is large enough and suitably aligned for each
  // family used here. The rest of the slot is zero, so reads past a shorter sockaddr are defined.
  const sockaddr* store(const void* data, std::size_t size) {
    sockaddr_storage& slot = addresses_.emplace_back();
    slot = sockaddr_storage{};
    std::memcpy(&slot, data, size);
    return reinterpret_cast<const sockaddr*>(&slot);
  }

  // Deques, not vectors: a vector would move its elements when it grows and leave ifa_name,
  // ifa_next and the address pointers dangling.
  std::deque<std::string> names_;
  std::deque<ifaddrs> nodes_;
  std::deque<sockaddr_storage> addresses_;
};

// Stands in for if_nametoindex: a fixed table, 0 for anything else.
std::uint32_t fake_index(const char* name) {
  static const std::pair<const char*, std::uint32_t> kTable[] = {
      {"lo", 1}, {"eth0", 2}, {"wlan0", 3}, {"tun0", 7}};
  for (const auto& [known, index] : kTable) {
    if (std::strcmp(known, name) == 0)
      return index;
  }
  // if_nametoindex also reports an unknown name as 0; real indices start at 1.
  return 0;
}

// Not the same as passing a null function: the lookup still runs once for each record, but finds
// nothing.
std::uint32_t no_index(const char*) {
  return 0;
}

// ---------------------------------------------------------------------------
// Enumeration

TEST(InterfacesFromIfaddrs, EmptyChainGivesEmptyList) {
  // With a null head both walks end at once and no record is made, so the lookup is not called
  // either.
  EXPECT_TRUE(interfaces_from_ifaddrs(nullptr, &fake_index).empty());
}

TEST(InterfacesFromIfaddrs, MergesLinkLayerIpv4Ipv6ByName) {
  Chain chain;
  // Each entry brings different flag bits, so the merged value shows that they are or-ed and not
  // overwritten: 0x1003 | 0x0040 | 0x10000 = 0x11043.
  chain.add("eth0", 0x1003, chain.packet({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}))
      .add("eth0", 0x0040, chain.inet("192.168.1.10"), chain.inet("255.255.255.0"))
      .add("eth0", 0x10000, chain.inet6("fe80::5054:ff:fe12:3456", 2),
           chain.inet6("ffff:ffff:ffff:ffff::"));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  // ASSERT here, since the lines below index into the list and would read out of bounds if the
  // merge gave no record.
  ASSERT_EQ(list.size(), 1u);
  const Interface& eth0 = list[0];
  EXPECT_EQ(eth0.name, "eth0");
  EXPECT_EQ(eth0.index, 2u);
  ASSERT_TRUE(eth0.mac.has_value());
  EXPECT_EQ(*eth0.mac, (Mac{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  EXPECT_EQ(eth0.flags, 0x11043u);
  ASSERT_EQ(eth0.networks.size(), 2u);
  EXPECT_EQ(eth0.networks[0].family, IpFamily::V4);
  EXPECT_EQ(eth0.networks[0].address, v4_bytes("192.168.1.10"));
  // Three full mask bytes give 3 * 8 = 24; the eight full bytes of the IPv6 mask below give 64.
  EXPECT_EQ(eth0.networks[0].prefix_len, 24);
  EXPECT_EQ(eth0.networks[1].family, IpFamily::V6);
  EXPECT_EQ(eth0.networks[1].address, v6_bytes("fe80::5054:ff:fe12:3456"));
  EXPECT_EQ(eth0.networks[1].prefix_len, 64);
}

TEST(InterfacesFromIfaddrs, KeepsFirstOccurrenceOrderAcrossInterleavedEntries) {
  Chain chain;
  // The second round names wlan0 before eth0, the reverse of the first. A list ordered by last
  // appearance, or one that attached addresses by position and not by name, would fail the checks
  // below.
  chain.add("lo", 0x49, chain.packet({}))
      .add("eth0", 0x1043, chain.packet({1, 2, 3, 4, 5, 6}))
      .add("wlan0", 0x1003, chain.packet({7, 8, 9, 10, 11, 12}))
      .add("lo", 0x49, chain.inet("127.0.0.1"), chain.inet("255.0.0.0"))
      .add("wlan0", 0x1003, chain.inet("10.0.0.5"), chain.inet("255.255.0.0"))
      .add("eth0", 0x1043, chain.inet("192.168.1.10"), chain.inet("255.255.255.0"))
      .add("lo", 0x49, chain.inet6("::1"), chain.inet6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "lo");
  EXPECT_EQ(list[1].name, "eth0");
  EXPECT_EQ(list[2].name, "wlan0");
  EXPECT_EQ(list[0].index, 1u);
  EXPECT_EQ(list[1].index, 2u);
  EXPECT_EQ(list[2].index, 3u);
  // Networks keep the order of their entries within a record: the IPv4 address of lo came before
  // ::1, so it is at position 0.
  ASSERT_EQ(list[0].networks.size(), 2u);
  EXPECT_EQ(list[0].networks[0].prefix_len, 8);
  EXPECT_EQ(list[0].networks[1].prefix_len, 128);
  ASSERT_EQ(list[1].networks.size(), 1u);
  EXPECT_EQ(list[1].networks[0].address, v4_bytes("192.168.1.10"));
  ASSERT_EQ(list[2].networks.size(), 1u);
  EXPECT_EQ(list[2].networks[0].address, v4_bytes("10.0.0.5"));
  EXPECT_EQ(list[2].networks[0].prefix_len, 16);
}

// The kernel's order on a host with many links: every link-layer entry,
// then every IPv4 entry, then every IPv6 entry. Each name is one record, in
// the order of first appearance, with its own addresses; names that differ
// only at the end (veth1 .. veth1999) never mix.
TEST(InterfacesFromIfaddrs, MergesThousandsOfLinksInKernelOrder) {
  // Gives 3000 + 3000 + 1500 = 7500 entries. NameIndex doubles its table from 16 until it holds at
  // least 15000 slots, which is 16384, and 3000 names share it, so lookups have to step past slots
  // taken by other names.
  constexpr int kLinks = 3000;
  Chain chain;
  std::vector<std::string> names;
  for (int i = 0; i < kLinks; ++i)
    names.push_back("veth" + std::to_string(i));
  // The last hardware byte is the link number modulo 256, so link 300 gets 44. It repeats across
  // links, but still tells neighbours apart.
  for (int i = 0; i < kLinks; ++i)
    chain.add(names[i].c_str(), 0x1002,
              chain.packet({0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)}));
  // Runs backwards, so the IPv4 entries come in the opposite order to the records and an entry's
  // place in the chain says nothing about its record. The link number is split over two octets to
  // stay in range: 2999 becomes 10.11.183.1.
  for (int i = kLinks - 1; i >= 0; --i) {
    const std::string address =
        "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
    chain.add(names[i].c_str(), 0x1043, chain.inet(address.c_str()), chain.inet("255.255.255.0"));
  }
  // Even links get an IPv6 address, odd ones do not, so the records differ in length. All of them
  // share fe80::1, which is fine because merging goes by name and not by address.
  for (int i = 0; i < kLinks; i += 2)
    chain.add(names[i].c_str(), 0x1043, chain.inet6("fe80::1"),
              chain.inet6("ffff:ffff:ffff:ffff::"));
  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &no_index);
  ASSERT_EQ(static_cast<std::size_t>(kLinks), list.size());
  for (int i = 0; i < kLinks; ++i) {
    const Interface& record = list[i];
    ASSERT_EQ(names[i], record.name);
    // The link-layer entry carries 0x1002 and the later ones 0x1043; or-ed together they give
    // 0x1043.
    EXPECT_EQ(0x1043u, record.flags) << record.name;
    ASSERT_TRUE(record.mac.has_value());
    EXPECT_EQ(static_cast<std::uint8_t>(i), (*record.mac)[5]) << record.name;
    // Fatal on a mismatch, because networks[0] and, for even links, networks[1] are read next.
    ASSERT_EQ(i % 2 == 0 ? 2u : 1u, record.networks.size()) << record.name;
    EXPECT_EQ(i / 256, record.networks[0].address[1]) << record.name;
    EXPECT_EQ(i % 256, record.networks[0].address[2]) << record.name;
    EXPECT_EQ(24, record.networks[0].prefix_len) << record.name;
    if (i % 2 == 0) {
      EXPECT_EQ(64, record.networks[1].prefix_len) << record.name;
    }
  }
}

TEST(InterfacesFromIfaddrs, SecondLinkLayerEntryReplacesMac) {
  Chain chain;
  // Hardware addresses are assigned, so the last one wins, whereas IP addresses are appended to
  // the record.
  chain.add("eth0", 0x1, chain.packet({1, 1, 1, 1, 1, 1}))
      .add("eth0", 0x1, chain.packet({2, 2, 2, 2, 2, 2}));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].mac.has_value());
  EXPECT_EQ(*list[0].mac, (Mac{2, 2, 2, 2, 2, 2}));
}

TEST(InterfacesFromIfaddrs, EntriesWithoutHardwareAddressNeverClearMac) {
  Chain chain;
  // Each entry has one flag bit of its own, so the sum 0xF proves that all four were merged,
  // including the two that add neither a hardware address nor a network.
  chain.add("eth0", 0x1, chain.packet({1, 2, 3, 4, 5, 6}))
      .add("eth0", 0x2)  // no address at all
      .add("eth0", 0x4, chain.inet("10.0.0.1"), chain.inet("255.0.0.0"))
      .add("eth0", 0x8, chain.other(AF_NETLINK));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].mac.has_value());
  EXPECT_EQ(*list[0].mac, (Mac{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(list[0].flags, 0xFu);
  EXPECT_EQ(list[0].networks.size(), 1u);
}

TEST(InterfacesFromIfaddrs, NameOnlyInIpEntriesHasNoMac) {
  Chain chain;
  // `mac` is set by link-layer entries alone. Without one it stays empty, which is not the same as
  // an address of six zeros: the description shows the first as N/A and the second as
  // 00:00:00:00:00:00.
  chain.add("tun0", 0x10D1, chain.inet("10.64.0.2"), chain.inet("255.255.255.255"))
      .add("wg0", 0x91, chain.inet6("fd00::2"), chain.inet6("ffff:ffff:ffff:ffff::"));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].mac.has_value());
  EXPECT_FALSE(list[1].mac.has_value());
  EXPECT_EQ(list[0].networks.size(), 1u);
  EXPECT_EQ(list[1].networks.size(), 1u);
}

TEST(InterfacesFromIfaddrs, ZeroHardwareAddressLengthStillGivesSixBytes) {
  Chain chain;
  // The trailing 0 is sll_halen. Code that trusted this length would copy nothing and lose the
  // address.
  chain.add("ppp0", 0x10D1, chain.packet({0x0a, 0x00, 0x27, 0x00, 0x00, 0x04}, 0));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].mac.has_value());
  EXPECT_EQ(*list[0].mac, (Mac{0x0a, 0x00, 0x27, 0x00, 0x00, 0x04}));
}

TEST(InterfacesFromIfaddrs, OtherFamiliesContributeNameAndFlagsOnly) {
  Chain chain;
  // nl0 has a valid IPv4 netmask behind an address of another family. The address is decoded first
  // and decides, so the mask does not turn the entry into a network.
  chain.add("can0", 0x81, chain.other(AF_UNSPEC), chain.other(AF_UNSPEC))
      .add("nl0", 0x40, chain.other(AF_NETLINK), chain.inet("255.255.255.0"));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "can0");
  EXPECT_EQ(list[0].flags, 0x81u);
  EXPECT_FALSE(list[0].mac.has_value());
  EXPECT_TRUE(list[0].networks.empty());
  EXPECT_EQ(list[1].name, "nl0");
  EXPECT_EQ(list[1].flags, 0x40u);
  EXPECT_FALSE(list[1].mac.has_value());
  EXPECT_TRUE(list[1].networks.empty());
}

TEST(InterfacesFromIfaddrs, EntryWithoutAddressOrNetmaskStillMakesRecord) {
  Chain chain;
  // The flags include the up bit and not the loopback bit, so it is the empty network list that
  // makes is_connected say no at the end. The index is 0 because fake_index does not know the
  // name.
  chain.add("bond0", 0x1403);

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "bond0");
  EXPECT_EQ(list[0].flags, 0x1403u);
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_FALSE(list[0].mac.has_value());
  EXPECT_TRUE(list[0].networks.empty());
  EXPECT_FALSE(is_connected(list[0]));
}

TEST(InterfacesFromIfaddrs, IndexComesFromLookupAndUnknownNamesGetZero) {
  Chain chain;
  // No flags and no addresses: the index depends on the name alone. The chain is not changed by a
  // merge, so the same one is used for the second call.
  chain.add("eth0", 0).add("veth-gone", 0).add("tun0", 0);

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].index, 2u);
  EXPECT_EQ(list[1].index, 0u);
  EXPECT_EQ(list[2].index, 7u);

  const InterfaceList none = interfaces_from_ifaddrs(chain.head(), &no_index);
  for (const Interface& interface : none)
    EXPECT_EQ(interface.index, 0u);
}

// One address and the netmask that comes with it. The two families are chosen separately so that
// mismatched pairs can be built. `mask` is read for kinds 4 and 6 only, and `prefix` is ignored
// when `has_network` is false.
struct PrefixCase {
  const char* label;
  bool v6_address;
  const char* address;
  int mask_kind;  // 0 none, 4 IPv4 mask, 6 IPv6 mask, 17 link-layer, -1 AF_UNSPEC
  const char* mask;
  bool has_network;
  std::uint8_t prefix;
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) {
  *os << c.label;
}

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, FromNetmask) {
  const PrefixCase& c = GetParam();
  Chain chain;
  // Stays null for kind 0, an entry that has an address but no netmask.
  const sockaddr* mask = nullptr;
  switch (c.mask_kind) {
    case 4:
      mask = chain.inet(c.mask);
      break;
    case 6:
      mask = chain.inet6(c.mask);
      break;
    case 17:
      // As plain bytes this would read as 255.255.255.0. The expected prefix of 0 shows that the
      // kind of the mask is checked before its bytes are counted.
      mask = chain.packet({0xFF, 0xFF, 0xFF, 0, 0, 0});
      break;
    case -1:
      mask = chain.other(AF_UNSPEC);
      break;
    default:
      break;
  }
  chain.add("eth0", 0x1, c.v6_address ? chain.inet6(c.address) : chain.inet(c.address), mask);

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  // Dropping the network must not drop the interface, so the record itself has already been
  // required above.
  if (!c.has_network) {
    EXPECT_TRUE(list[0].networks.empty());
    return;
  }
  ASSERT_EQ(list[0].networks.size(), 1u);
  const IpNetwork& network = list[0].networks[0];
  EXPECT_EQ(network.family, c.v6_address ? IpFamily::V6 : IpFamily::V4);
  EXPECT_EQ(network.address, c.v6_address ? v6_bytes(c.address) : v4_bytes(c.address));
  EXPECT_EQ(network.prefix_len, c.prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Netmasks, Prefix,
    ::testing::Values(
        PrefixCase{"v4_24", false, "192.168.1.10", 4, "255.255.255.0", true, 24},
        PrefixCase{"v4_hole", false, "192.168.1.10", 4, "255.255.0.255", true, 0},
        PrefixCase{"v4_all_ones", false, "10.64.0.2", 4, "255.255.255.255", true, 32},
        PrefixCase{"v4_all_zero", false, "0.0.0.0", 4, "0.0.0.0", true, 0},
        PrefixCase{"v4_partial_byte", false, "172.16.0.1", 4, "255.240.0.0", true, 12},
        PrefixCase{"v4_partial_byte_hole", false, "172.16.0.1", 4, "255.208.0.0", true, 0},
        PrefixCase{"v4_low_bit_only", false, "172.16.0.1", 4, "0.0.0.1", true, 0},
        PrefixCase{"v4_no_mask", false, "10.0.0.1", 0, nullptr, true, 0},
        PrefixCase{"v4_link_layer_mask", false, "10.0.0.1", 17, nullptr, true, 0},
        PrefixCase{"v4_other_family_mask", false, "10.0.0.1", -1, nullptr, true, 0},
        PrefixCase{"v4_with_v6_mask_under_33", false, "10.0.0.1", 6, "ffff:ffff::", true, 32},
        PrefixCase{"v4_with_v6_mask_too_long", false, "10.0.0.1", 6, "ffff:ffff:ffff:ffff::", false,
                   0},
        PrefixCase{"v6_64", true, "fe80::1", 6, "ffff:ffff:ffff:ffff::", true, 64},
        PrefixCase{"v6_all_ones", true, "::1", 6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true,
                   128},
        PrefixCase{"v6_all_zero", true, "::", 6, "::", true, 0},
        PrefixCase{"v6_partial", true, "2001:db8::1", 6, "ffff:ffff:fff8::", true, 45},
        PrefixCase{"v6_hole", true, "2001:db8::1", 6, "ffff:0:ffff::", true, 0},
        PrefixCase{"v6_trailing_bit", true, "2001:db8::1", 6, "ffff:ffff:ffff:ffff::1", true, 0},
        PrefixCase{"v6_no_mask", true, "2001:db8::1", 0, nullptr, true, 0},
        PrefixCase{"v6_with_v4_mask", true, "2001:db8::1", 4, "255.255.255.0", true, 24}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.label); });

TEST(InterfacesFromIfaddrs, DropsPortFlowInfoAndScopeFromIpv6) {
  Chain chain;
  // IpNetwork has no place for a port, flow info or scope, and the builder sets all three here.
  // The 16 bytes must still be exactly those of fe80::1.
  chain.add("eth0", 0x1, chain.inet6("fe80::1", 42), chain.inet6("ffff:ffff:ffff:ffff::"));

  const InterfaceList list = interfaces_from_ifaddrs(chain.head(), &fake_index);

  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].networks.size(), 1u);
  EXPECT_EQ(list[0].networks[0].address, v6_bytes("fe80::1"));
}

// ---------------------------------------------------------------------------
// Logging capture

class WithLog : public ::testing::Test {
 protected:
  // Starts at Info so that both the found record and the warning are kept; a test that wants less
  // calls install() again.
  void SetUp() override { install(logging::Level::Info); }

  // Replaces the recording logger with one of another threshold.
  void install(logging::Level threshold) { logger.emplace(records, threshold); }

  // "<LEVEL> <message>", see testing::RecordingAppender.
  std::vector<std::string> records;
  // Declared after `records`, so it is destroyed first, while the vector it writes to still
  // exists. Optional because install() has to build it anew with another threshold.
  std::optional<testing::RecordingLogger> logger;
};

// The complete record, level included. Records are compared whole, so a change to the wording in
// probe_connected_interface has to be made here too.
const std::string kNotFound = "WARN Error while finding the physical interface.";

// Leaves the index at 0 and the hardware address empty, as the connected test reads neither.
Interface make(std::string name, std::uint32_t flags, std::vector<IpNetwork> networks) {
  Interface interface;
  interface.name = std::move(name);
  interface.flags = flags;
  interface.networks = std::move(networks);
  return interface;
}

// ---------------------------------------------------------------------------
// Connected test and probe

struct ConnectedCase {
  const char* label;
  Interface interface;
  // The answer expected from is_connected and also from a probe of a list that holds just this
  // interface.
  bool connected;
};

void PrintTo(const ConnectedCase& c, std::ostream* os) {
  *os << c.label;
}

// WithLog is already a gtest fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second ::testing::Test base.
class Connected : public WithLog, public ::testing::WithParamInterface<ConnectedCase> {};

TEST_P(Connected, SingleInterfaceProbe) {
  const ConnectedCase& c = GetParam();
  EXPECT_EQ(is_connected(c.interface), c.connected);

  EXPECT_EQ(probe_connected_interface(InterfaceList{c.interface}), c.connected);

  // One record in either case. A failing interface is not named in the warning, so kNotFound fits
  // each of the negative cases.
  EXPECT_EQ(records, std::vector<std::string>{c.connected ? "INFO Found physical interface [" +
                                                                c.interface.name + "]."
                                                          : kNotFound});
}

// The connected test asks whether there is a network, not which one, so a single value serves for
// most cases.
const IpNetwork kLan = v4("192.168.1.10", 24);

// Up is 0x1 and loopback 0x8, and of these two exactly up must be set: 0x1043 passes, 0x49 has
// both, 0x48 and 0x1042 lack up. 0x1003 has no lower-up bit and still passes, since carrier plays
// no part. The VPN mark counts anywhere in the name but is case-sensitive and must be complete.
// The thirty-byte name is longer than Linux allows for an interface, but the search works on a
// string of any length.
INSTANTIATE_TEST_SUITE_P(
    Cases, Connected,
    ::testing::Values(
        ConnectedCase{"eth0_up_with_ipv4", make("eth0", 0x1043, {kLan}), true},
        ConnectedCase{"loopback", make("lo", 0x49, {v4("127.0.0.1", 8), v6("::1", 128)}), false},
        ConnectedCase{"loopback_flag_but_down", make("lo", 0x48, {v4("127.0.0.1", 8)}), false},
        ConnectedCase{"up_without_address", make("eth0", 0x1043, {}), false},
        ConnectedCase{"address_but_down", make("eth0", 0x1042, {kLan}), false},
        ConnectedCase{"ipv6_link_local_only", make("eth0", 0x1003, {v6("fe80::1", 64)}), true},
        ConnectedCase{"no_carrier", make("eth0", 0x1003, {kLan}), true},
        ConnectedCase{"only_up_bit", make("br0", 0x1, {kLan}), true},
        ConnectedCase{"named_exactly_mark", make("vpn_orvelta", 0x10D1, {kLan}), false},
        ConnectedCase{"mark_then_zero", make("vpn_orvelta0", 0x10D1, {kLan}), false},
        ConnectedCase{"tun_prefix_then_mark", make("tun_vpn_orvelta", 0x10D1, {kLan}), false},
        ConnectedCase{"thirty_bytes_ending_in_mark",
                      make("abcdefghijklmnopqrsvpn_orvelta", 0x10D1, {kLan}), false},
        ConnectedCase{"mark_in_middle", make("xvpn_orveltay", 0x10D1, {kLan}), false},
        ConnectedCase{"mark_upper_case", make("VPN_ORVELTA", 0x10D1, {kLan}), true},
        ConnectedCase{"mark_without_last_letter", make("vpn_orvelt", 0x10D1, {kLan}), true},
        ConnectedCase{"mark_with_gap", make("vpn_orvel_ta", 0x10D1, {kLan}), true}),
    [](const ::testing::TestParamInfo<ConnectedCase>& info) {
      // The label becomes part of the test name, so gtest requires it to be unique in the suite
      // and made of letters, digits and underscores.
      return std::string(info.param.label);
    });

// The carrier is the kernel's lower-up bit alone; up and running say nothing of it.
TEST(Carrier, IsTheLowerUpBit) {
  // 0x11043 contains 0x10000. The next case has that bit alone, without up or an address, and the
  // last one has every bit except it.
  EXPECT_TRUE(has_carrier(make("eth0", 0x11043, {kLan})));
  EXPECT_TRUE(has_carrier(make("eth0", 0x10000, {})));
  EXPECT_FALSE(has_carrier(make("eth0", 0x1043, {kLan})));
  EXPECT_FALSE(has_carrier(make("eth0", 0xfffeffff, {kLan})));
}

using Probe = WithLog;

TEST_F(Probe, TwoPassingInterfacesNameOnlyTheFirst) {
  // lo is passed over as loopback and wlan0 ends the search, so eth0 is never looked at although
  // it would pass too. The order of the list decides which one is named.
  const InterfaceList list = {make("lo", 0x49, {v4("127.0.0.1", 8)}),
                              make("wlan0", 0x1043, {v4("10.0.0.5", 16)}),
                              make("eth0", 0x1043, {kLan})};

  EXPECT_TRUE(probe_connected_interface(list));

  EXPECT_EQ(records, std::vector<std::string>{"INFO Found physical interface [wlan0]."});
}

TEST_F(Probe, EmptyListWarnsAndSaysNo) {
  EXPECT_FALSE(probe_connected_interface(InterfaceList{}));

  EXPECT_EQ(records, std::vector<std::string>{kNotFound});
}

TEST_F(Probe, NothingPassingWarnsOncePerCall) {
  // Each entry fails for a different reason: loopback, up bit missing (0x1002), VPN mark in the
  // name. The second call must warn again, as the probe remembers nothing between calls.
  const InterfaceList list = {make("lo", 0x49, {v4("127.0.0.1", 8)}), make("eth0", 0x1002, {kLan}),
                              make("vpn_orvelta", 0x10D1, {kLan})};

  EXPECT_FALSE(probe_connected_interface(list));
  EXPECT_FALSE(probe_connected_interface(list));

  EXPECT_EQ(records, (std::vector<std::string>{kNotFound, kNotFound}));
}

TEST_F(Probe, WarnThresholdDropsFoundRecordButKeepsAnswer) {
  // Replaces the logger from SetUp. The found message is an info record and falls below the
  // threshold, but the return value must not depend on what gets logged.
  install(logging::Level::Warn);
  EXPECT_TRUE(probe_connected_interface(InterfaceList{make("eth0", 0x1043, {kLan})}));
  EXPECT_TRUE(records.empty());
}

// ---------------------------------------------------------------------------
// Description text

struct DescribeCase {
  const char* label;
  Interface interface;
  // The whole description, compared byte for byte. Labels are right-aligned, so "inet" has seven
  // spaces in front and the five-letter labels six. There is no newline at the end.
  const char* text;
};

// Adds to make() the two fields that only the description shows. Pass std::nullopt for N/A; Mac{}
// is a present address of six zeros.
Interface full(std::string name, std::uint32_t flags, std::uint32_t index, std::optional<Mac> mac,
               std::vector<IpNetwork> networks) {
  Interface interface = make(std::move(name), flags, std::move(networks));
  interface.index = index;
  interface.mac = mac;
  return interface;
}

void PrintTo(const DescribeCase& c, std::ostream* os) {
  *os << c.label;
}

class Describe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, Text) {
  EXPECT_EQ(describe_interface(GetParam().interface), GetParam().text);
}

const Mac kEthMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

// Flags are upper-case hex and hardware addresses lower-case with two digits per byte. Just five
// bits have names: 0x11043 lists UP, BROADCAST and MULTICAST, while 0x40 and 0x10000 show in the
// number alone. So 0x40 gives an empty <>, whereas zero flags give a bare 0 without brackets.
// Networks are written in list order and not sorted by family.
INSTANTIATE_TEST_SUITE_P(
    Cases, Describe,
    ::testing::Values(
        DescribeCase{"ethernet",
                     full("eth0", 0x11043, 2, kEthMac,
                          {v4("192.168.1.10", 24), v6("fe80::5054:ff:fe12:3456", 64)}),
                     "eth0: flags=11043<UP,BROADCAST,MULTICAST>\n"
                     "      index: 2\n"
                     "      ether: 52:54:00:12:34:56\n"
                     "       inet: 192.168.1.10/24\n"
                     "      inet6: fe80::5054:ff:fe12:3456/64"},
        DescribeCase{"loopback",
                     full("lo", 0x10049, 1, Mac{}, {v4("127.0.0.1", 8), v6("::1", 128)}),
                     "lo: flags=10049<UP,LOOPBACK>\n"
                     "      index: 1\n"
                     "      ether: 00:00:00:00:00:00\n"
                     "       inet: 127.0.0.1/8\n"
                     "      inet6: ::1/128"},
        DescribeCase{"point_to_point", full("ppp0", 0x10D1, 5, std::nullopt, {v4("10.64.0.2", 32)}),
                     "ppp0: flags=10D1<UP,POINTOPOINT,MULTICAST>\n"
                     "      index: 5\n"
                     "      ether: N/A\n"
                     "       inet: 10.64.0.2/32"},
        DescribeCase{"flags_zero_three_lines", full("dummy0", 0, 0, std::nullopt, {}),
                     "dummy0: flags=0\n"
                     "      index: 0\n"
                     "      ether: N/A"},
        DescribeCase{"only_running", full("eth1", 0x40, 3, std::nullopt, {}),
                     "eth1: flags=40<>\n"
                     "      index: 3\n"
                     "      ether: N/A"},
        DescribeCase{"down_broadcast_multicast", full("eth1", 0x1002, 3, std::nullopt, {}),
                     "eth1: flags=1002<BROADCAST,MULTICAST>\n"
                     "      index: 3\n"
                     "      ether: N/A"},
        DescribeCase{"all_five_and_high_bits", full("x", 0xFFFFFFFF, 4294967295u, std::nullopt, {}),
                     "x: flags=FFFFFFFF<UP,BROADCAST,LOOPBACK,POINTOPOINT,MULTICAST>\n"
                     "      index: 4294967295\n"
                     "      ether: N/A"},
        DescribeCase{"mac_leading_zeros",
                     full("eth2", 0x1003, 10, Mac{0x0a, 0x00, 0x27, 0x00, 0x00, 0x04}, {}),
                     "eth2: flags=1003<UP,BROADCAST,MULTICAST>\n"
                     "      index: 10\n"
                     "      ether: 0a:00:27:00:00:04"},
        DescribeCase{"mac_hex_letters_lower",
                     full("eth3", 0x1003, 11, Mac{0xAB, 0xCD, 0xEF, 0xFF, 0x0F, 0xF0}, {}),
                     "eth3: flags=1003<UP,BROADCAST,MULTICAST>\n"
                     "      index: 11\n"
                     "      ether: ab:cd:ef:ff:0f:f0"},
        DescribeCase{"ipv6_before_ipv4",
                     full("eth0", 0x1043, 2, kEthMac, {v6("2001:db8::5", 64), v4("10.1.2.3", 8)}),
                     "eth0: flags=1043<UP,BROADCAST,MULTICAST>\n"
                     "      index: 2\n"
                     "      ether: 52:54:00:12:34:56\n"
                     "      inet6: 2001:db8::5/64\n"
                     "       inet: 10.1.2.3/8"},
        DescribeCase{"ipv6_first_of_equal_runs",
                     full("eth0", 0x1, 2, std::nullopt, {v6("2001:db8:0:0:1:0:0:1", 64)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "      inet6: 2001:db8::1:0:0:1/64"},
        DescribeCase{"ipv6_single_zero_group",
                     full("eth0", 0x1, 2, std::nullopt, {v6("2001:db8:0:1:1:1:1:1", 64)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "      inet6: 2001:db8:0:1:1:1:1:1/64"},
        DescribeCase{"ipv6_unspecified", full("eth0", 0x1, 2, std::nullopt, {v6("::", 0)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "      inet6: ::/0"},
        DescribeCase{"ipv4_mapped",
                     full("eth0", 0x1, 2, std::nullopt, {v6("::ffff:c000:280", 128)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "      inet6: ::ffff:192.0.2.128/128"},
        DescribeCase{"ipv4_compatible_stays_hex",
                     full("eth0", 0x1, 2, std::nullopt, {v6("::c000:280", 96)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "      inet6: ::c000:280/96"},
        DescribeCase{"ipv4_any", full("eth0", 0x1, 2, std::nullopt, {v4("0.0.0.0", 0)}),
                     "eth0: flags=1<UP>\n"
                     "      index: 2\n"
                     "      ether: N/A\n"
                     "       inet: 0.0.0.0/0"},
        DescribeCase{"non_ascii_name", full("eth\xC3\xA9\xFF", 0x1, 9, std::nullopt, {}),
                     "eth\xC3\xA9\xFF: flags=1<UP>\n"
                     "      index: 9\n"
                     "      ether: N/A"}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) {
      // The label is plain ASCII even for the case whose interface name is not; that name must
      // come through unchanged, byte for byte.
      return std::string(info.param.label);
    });

// The watcher names the address that keeps a box connected as the listing
// writes it.
TEST(NetworkText, IsTheListingsText) {
  const IpNetwork lan = v4("192.0.2.1", 24);
  const IpNetwork link_local = v6("fe80::5054:ff:fe12:3456", 64);
  EXPECT_EQ(format_network(lan), "192.0.2.1/24");
  EXPECT_EQ(format_network(link_local), "fe80::5054:ff:fe12:3456/64");
  const std::string listing = describe_interface(make("eth0", 0x1, {lan, link_local}));
  // The IPv4 line is followed by another one, hence the newline in the search. The IPv6 line is
  // the last and has none after it, so its match is anchored at the end.
  EXPECT_NE(listing.find("inet: " + format_network(lan) + "\n"), std::string::npos) << listing;
  EXPECT_TRUE(listing.ends_with("inet6: " + format_network(link_local))) << listing;
}

// `input` may be any spelling inet_pton accepts; `text` is the one form the formatter may produce
// for those bytes.
struct Ipv6Case {
  const char* input;
  const char* text;
};

// The input doubles as the label. It cannot be part of a test name because of its colons, so the
// cases below go without a name function and gtest numbers them.
void PrintTo(const Ipv6Case& c, std::ostream* os) {
  *os << c.input;
}

class Ipv6Text : public ::testing::TestWithParam<Ipv6Case> {};

// Through format_network, the one text of an address; /128 is its prefix.
TEST_P(Ipv6Text, Rfc5952) {
  EXPECT_EQ(format_network(v6(GetParam().input, 128)), std::string(GetParam().text) + "/128");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6Text,
    ::testing::Values(Ipv6Case{"::", "::"}, Ipv6Case{"::1", "::1"}, Ipv6Case{"1::", "1::"},
                      Ipv6Case{"fe80:0:0:0:5054:ff:fe12:3456", "fe80::5054:ff:fe12:3456"},
                      Ipv6Case{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
                      Ipv6Case{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
                      Ipv6Case{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
                      Ipv6Case{"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
                      Ipv6Case{"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
                      Ipv6Case{"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6"},
                      Ipv6Case{"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
                      Ipv6Case{"2001:DB8:ABCD:EF01:0:0:0:FFFF", "2001:db8:abcd:ef01::ffff"},
                      Ipv6Case{"0:0:0:0:0:ffff:c000:280", "::ffff:192.0.2.128"},
                      Ipv6Case{"0:0:0:0:0:ffff:0:0", "::ffff:0.0.0.0"},
                      Ipv6Case{"0:0:0:0:0:0:c000:280", "::c000:280"},
                      Ipv6Case{"0:0:0:0:1:ffff:c000:280", "::1:ffff:c000:280"},
                      Ipv6Case{"64:ff9b::c000:280", "64:ff9b::c000:280"}));

using Listing = WithLog;

TEST_F(Listing, OneInfoRecordPerInterfaceWithExactlyTheText) {
  const InterfaceList list = {full("lo", 0x10049, 1, Mac{}, {v4("127.0.0.1", 8), v6("::1", 128)}),
                              full("eth0", 0x11043, 2, kEthMac, {v4("192.168.1.10", 24)}),
                              full("dummy0", 0, 0, std::nullopt, {})};

  log_interface_listing(list);

  std::vector<std::string> expected;
  // Expects one record per interface even though the text spans several lines. The literal check
  // at the end does not go through describe_interface, so it pins the real wording.
  for (const Interface& interface : list)
    expected.push_back("INFO " + describe_interface(interface));
  EXPECT_EQ(records, expected);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], "INFO dummy0: flags=0\n      index: 0\n      ether: N/A");
}

TEST_F(Listing, EmptyListWritesNothing) {
  // An empty list is no error here, whereas the probe answers it with a warning.
  log_interface_listing(InterfaceList{});
  EXPECT_TRUE(records.empty());
}

TEST_F(Listing, WarnThresholdWritesNothing) {
  // The listing is written at info level, so raising the threshold silences it completely.
  install(logging::Level::Warn);
  log_interface_listing(InterfaceList{full("eth0", 0x1043, 2, kEthMac, {kLan})});
  EXPECT_TRUE(records.empty());
}

// ---------------------------------------------------------------------------
// Against the real kernel, inside a private network namespace so the host's
// configuration is never touched.

// Runs in the forked child, already inside its own namespace. Returns the
// failures as text; empty means every check held.
std::string check_kernel_listing() {
  // Failures are collected as text because gtest assertions that fail in a forked child do not
  // reach the parent's result. Most checks just add a line and go on; the function returns early
  // where later steps need what is missing.
  std::string failures;
  const auto fail = [&](const std::string& what) { failures += what + "\n"; };

  // A veth pair is two linked interfaces, and one end has carrier only while the other is up, so
  // both are brought up. vA gets a fixed hardware address and an IPv4 address to compare with; vB
  // gets neither. The && makes the first failing command the result of the whole.
  const char* kSetup =
      "ip link set lo up && "
      "ip link add vA address 02:00:5e:00:00:a1 type veth peer name vB && "
      "ip addr add 10.77.1.2/24 dev vA && "
      "ip link set vA up && ip link set vB up";
  if (std::system(kSetup) != 0) {
    fail("ip setup failed");
    return failures;
  }

  const InterfaceList list = list_interfaces();
  // These point into `list`, which is const and outlives them, so they stay valid to the end of
  // the function.
  const Interface* lo = nullptr;
  const Interface* va = nullptr;
  const Interface* vb = nullptr;
  for (const Interface& interface : list) {
    if (interface.name == "lo")
      lo = &interface;
    if (interface.name == "vA")
      va = &interface;
    if (interface.name == "vB")
      vb = &interface;
    // Compared with a separate lookup in the same namespace. Two failed lookups would agree on 0,
    // which is why 0 is refused on its own below.
    if (interface.index != if_nametoindex(interface.name.c_str())) {
      fail(interface.name + ": index differs from if_nametoindex");
    }
    if (interface.index == 0)
      fail(interface.name + ": index 0");
  }
  // Without the lookup: the same interfaces, every index 0.
  const InterfaceList unindexed = list_interfaces(IndexLookup::No);
  // A different count is reported, but the comparison still runs over the part both lists have;
  // the loop condition checks both sizes so that neither is read past its end.
  if (unindexed.size() != list.size())
    fail("without indices: another number of interfaces");
  for (std::size_t i = 0; i < unindexed.size() && i < list.size(); ++i) {
    if (unindexed[i].name != list[i].name || unindexed[i].flags != list[i].flags ||
        unindexed[i].networks.size() != list[i].networks.size())
      fail(unindexed[i].name + ": differs without indices");
    if (unindexed[i].index != 0)
      fail(unindexed[i].name + ": index looked up anyway");
  }
  if (list.size() != 3)
    fail("expected 3 interfaces, got " + std::to_string(list.size()));
  // Everything below dereferences these pointers, so the checks cannot continue without all three.
  if (lo == nullptr || va == nullptr || vb == nullptr) {
    fail("lo, vA or vB missing");
    return failures;
  }
  // lo exists before the setup creates the pair, and the merge keeps the order of first
  // appearance.
  if (list.front().name != "lo")
    fail("lo is not listed first");

  // Compares against both bits, so one of the two being set is not enough.
  if ((lo->flags & (IFF_UP | IFF_LOOPBACK)) != (IFF_UP | IFF_LOOPBACK))
    fail("lo flags");
  bool lo_v4 = false;
  for (const IpNetwork& network : lo->networks) {
    if (network.family == IpFamily::V4 && network.address == v4_bytes("127.0.0.1") &&
        network.prefix_len == 8) {
      lo_v4 = true;
    }
  }
  if (!lo_v4)
    fail("lo lacks 127.0.0.1/8");

  if (!va->mac || *va->mac != Mac{0x02, 0x00, 0x5e, 0x00, 0x00, 0xa1})
    fail("vA mac");
  if ((va->flags & IFF_UP) == 0)
    fail("vA not up");
  bool va_v4 = false;
  for (const IpNetwork& network : va->networks) {
    if (network.family == IpFamily::V4) {
      va_v4 = network.address == v4_bytes("10.77.1.2") && network.prefix_len == 24;
    }
  }
  if (!va_v4)
    fail("vA lacks 10.77.1.2/24: " + describe_interface(*va));
  // The setup gave vB no address of its own choosing, so its presence can be checked but not its
  // value.
  if (!vb->mac)
    fail("vB has no mac");
  // An IPv6 address is allowed here, because the kernel may assign a link-local one to an
  // interface that is up.
  for (const IpNetwork& network : vb->networks) {
    if (network.family == IpFamily::V4)
      fail("vB has an IPv4 address");
  }

  if (!has_carrier(*va))
    fail("vA has no carrier with its peer up");
  if (!is_connected(*va))
    fail("vA not connected");
  if (is_connected(*lo))
    fail("lo connected");
  // lo comes first and must be skipped, so the answer rests on the veth pair. The probe does not
  // read the index, so the list is fetched without it.
  if (!probe_connected_interface(list_interfaces(IndexLookup::No)))
    fail("probe found nothing");

  // Changes the name and nothing else about the link: it was connected above, so a refusal now can
  // be put down to the mark.
  if (std::system("ip link set vA name vpn_orvelta1") != 0) {
    fail("rename failed");
    return failures;
  }
  // vB may have picked up an IPv6 link-local address by now; then it passes.
  const InterfaceList renamed = list_interfaces();
  // Searched by name in a fresh list, since `va` still points at the record from before the
  // rename.
  for (const Interface& interface : renamed) {
    if (interface.name == "vpn_orvelta1" && is_connected(interface))
      fail("marked vA passes");
    if (interface.name == "vA")
      fail("old name still listed");
  }
  // A pulled cable: the peer down takes the carrier, not the address.
  if (std::system("ip link set vB down") != 0) {
    fail("vB down failed");
    return failures;
  }
  // The temporary list lives until the loop ends, because the range of a for statement is bound to
  // a reference.
  for (const Interface& interface : list_interfaces()) {
    // vA goes by its new name here. It must have lost its carrier and still have an address, which
    // shows that has_carrier and the network list are independent.
    if (interface.name == "vpn_orvelta1" && (has_carrier(interface) || interface.networks.empty()))
      fail("vA with its peer down: " + describe_interface(interface));
  }
  return failures;
}

TEST(ListInterfacesKernel, SeesVethPairInPrivateNamespace) {
  // Asks the shell whether the tool exists, since the setup in the child depends on it.
  if (std::system("command -v ip >/dev/null 2>&1") != 0)
    ORVELTA_SKIP_UNLESS_CI("no ip tool");
  // CLONE_NEWNET gives the child a network stack of its own, so the links it creates, renames and
  // takes down are not the host's.
  const testing::ChildReport report =
      testing::run_in_namespace(CLONE_NEWNET, check_kernel_listing, testing::ChildNeeds::Links);
  // Looked at before the failures, so that a run with a reason to skip is not judged by an empty
  // failure text.
  if (!report.skipped.empty())
    ORVELTA_SKIP_UNLESS_CI(report.skipped);
  EXPECT_EQ(report.failures, "");
}

}  // namespace
}  // namespace orvelta
