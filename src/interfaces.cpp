#include "interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "logging.h"
#include "number_text.h"

namespace orvelta {
namespace {

// A name that carries this is one of our own VPN tunnels, never the uplink.
constexpr std::string_view kVpnMark = "vpn_orvelta";

enum class Decoded { Nothing, Hardware, V4, V6 };

// What one sockaddr of a getifaddrs entry holds. `bytes` keeps the hardware
// address (6 bytes) or the IP address/mask (4 or 16 bytes).
struct DecodedAddress {
  Decoded kind = Decoded::Nothing;
  std::array<std::uint8_t, 16> bytes{};
};

// memcpy rather than casts: the chain only promises a sockaddr of the family.
DecodedAddress decode(const sockaddr* address) {
  DecodedAddress out;
  if (address == nullptr)
    return out;
  switch (address->sa_family) {
    case AF_PACKET:
      // Six bytes whatever sll_halen says: some drivers report 0 there.
      out.kind = Decoded::Hardware;
      std::memcpy(out.bytes.data(),
                  reinterpret_cast<const char*>(address) + offsetof(sockaddr_ll, sll_addr), 6);
      break;
    case AF_INET:
      out.kind = Decoded::V4;
      std::memcpy(out.bytes.data(),
                  reinterpret_cast<const char*>(address) + offsetof(sockaddr_in, sin_addr), 4);
      break;
    case AF_INET6:
      out.kind = Decoded::V6;
      std::memcpy(out.bytes.data(),
                  reinterpret_cast<const char*>(address) + offsetof(sockaddr_in6, sin6_addr), 16);
      break;
    default:
      break;
  }
  return out;
}

// Leading ones of a contiguous mask; a mask with a hole (or no IP mask at
// all) gives 0, so such an address is listed as /0 rather than dropped.
unsigned prefix_from_mask(const DecodedAddress& mask) {
  std::size_t length = 0;
  if (mask.kind == Decoded::V4) {
    length = 4;
  } else if (mask.kind == Decoded::V6) {
    length = 16;
  } else {
    return 0;
  }
  unsigned ones = 0;
  std::size_t i = 0;
  while (i < length && mask.bytes[i] == 0xFF) {
    ones += 8;
    ++i;
  }
  if (i < length) {
    const std::uint8_t partial = mask.bytes[i];
    // A partial byte must be ones followed by zeros: ~b + 1 is a power of two.
    const std::uint8_t inverted = static_cast<std::uint8_t>(~partial);
    if ((inverted & (inverted + 1)) != 0)
      return 0;
    ones += static_cast<unsigned>(__builtin_popcount(partial));
    for (++i; i < length; ++i) {
      if (mask.bytes[i] != 0)
        return 0;
    }
  }
  return ones;
}

// Where each name of the chain sits in the list being built: open
// addressing over a table twice the size of the chain, so a lookup costs a
// hash and about one comparison whatever the number of links (a container
// host has hundreds), and the whole table is one allocation.
class NameIndex {
 public:
  explicit NameIndex(std::size_t entries) {
    std::size_t size = 16;
    while (size < 2 * entries)
      size *= 2;
    slots_.assign(size, kEmpty);
  }

  // The position of `name` in `list`, or kEmpty after reserving its slot for
  // the position `list.size()` that the caller then appends.
  std::uint32_t find_or_add(std::string_view name, const InterfaceList& list) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<std::uint32_t>(list.size());
        return kEmpty;
      }
      if (list[slots_[slot]].name == name)
        return slots_[slot];
    }
  }

  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

 private:
  // FNV-1a: interface names are short and need no better.
  static std::size_t hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : name) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  std::vector<std::uint32_t> slots_;
};

// Merges the chain by name, first occurrence first; the index is left at 0.
// Two walks: the first finds each entry's record and counts its addresses,
// so the second fills every address list with a single allocation.
InterfaceList merge_entries(const ifaddrs* head) {
  std::size_t entries = 0;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next)
    ++entries;
  InterfaceList list;
  // One allocation up front; the names are fewer than the entries.
  list.reserve(entries);
  NameIndex index(entries);
  std::vector<std::uint32_t> record_of(entries);
  std::vector<std::uint32_t> addresses;
  addresses.reserve(entries);

  std::size_t n = 0;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next, ++n) {
    const std::string_view name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    std::uint32_t position = index.find_or_add(name, list);
    if (position == NameIndex::kEmpty) {
      position = static_cast<std::uint32_t>(list.size());
      list.emplace_back().name.assign(name);
      addresses.push_back(0);
    }
    record_of[n] = position;
    list[position].flags |= entry->ifa_flags;
    const sockaddr* address = entry->ifa_addr;
    if (address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6))
      ++addresses[position];
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i].networks.reserve(addresses[i]);

  n = 0;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next, ++n) {
    Interface* record = &list[record_of[n]];
    const DecodedAddress address = decode(entry->ifa_addr);
    if (address.kind == Decoded::Nothing)
      continue;
    if (address.kind == Decoded::Hardware) {
      std::array<std::uint8_t, 6> mac;
      std::memcpy(mac.data(), address.bytes.data(), mac.size());
      record->mac = mac;
      continue;
    }

    const unsigned prefix = prefix_from_mask(decode(entry->ifa_netmask));
    const bool v4 = address.kind == Decoded::V4;
    // A mask of the other family can give a prefix this address cannot take.
    if (prefix > (v4 ? 32u : 128u))
      continue;
    IpNetwork& network = record->networks.emplace_back();
    network.family = v4 ? IpFamily::V4 : IpFamily::V6;
    network.address = address.bytes;
    network.prefix_len = static_cast<std::uint8_t>(prefix);
  }
  return list;
}

void fill_indices(InterfaceList& list, NameToIndex name_to_index) {
  for (Interface& interface : list)
    interface.index = name_to_index(interface.name.c_str());
}

std::uint32_t kernel_name_to_index(const char* name) {
  return ::if_nametoindex(name);
}

void append_dotted(std::string& out, const std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0)
      out += '.';
    append_decimal(out, bytes[i]);
  }
}

void append_ipv6(std::string& out, const std::array<std::uint8_t, 16>& address) {
  std::uint16_t groups[8];
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  }

  // IPv4-mapped is the one form that keeps a dotted tail (RFC 5952 5).
  if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
      groups[5] == 0xFFFF) {
    out += "::ffff:";
    append_dotted(out, address.data() + 12);
    return;
  }

  // Longest run of two or more zero groups; the first wins a tie.
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0)
      ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }

  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (i != 0 && i != best_start + best_length)
      out += ':';
    append_hex(out, groups[i]);
  }
}

void append_flags(std::string& out, std::uint32_t flags) {
  if (flags == 0) {
    out += '0';
    return;
  }
  append_hex(out, flags, HexCase::Upper);
  out += '<';
  static constexpr struct {
    std::uint32_t bit;
    std::string_view name;
  } kNamed[] = {{IFF_UP, "UP"},
                {IFF_BROADCAST, "BROADCAST"},
                {IFF_LOOPBACK, "LOOPBACK"},
                {IFF_POINTOPOINT, "POINTOPOINT"},
                {IFF_MULTICAST, "MULTICAST"}};
  bool first = true;
  for (const auto& named : kNamed) {
    if ((flags & named.bit) == 0)
      continue;
    if (!first)
      out += ',';
    out += named.name;
    first = false;
  }
  out += '>';
}

}  // namespace

InterfaceList interfaces_from_ifaddrs(const struct ifaddrs* head, NameToIndex name_to_index) {
  InterfaceList list = merge_entries(head);
  if (name_to_index != nullptr)
    fill_indices(list, name_to_index);
  return list;
}

InterfaceList list_interfaces(IndexLookup lookup) {
  ifaddrs* head = nullptr;
  // Callers only care whether something is connected; a failed enumeration
  // reads as "nothing there".
  if (::getifaddrs(&head) != 0)
    return {};
  InterfaceList list =
      interfaces_from_ifaddrs(head, lookup == IndexLookup::Yes ? &kernel_name_to_index : nullptr);
  ::freeifaddrs(head);
  return list;
}

bool is_connected(const Interface& interface) {
  if ((interface.flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP)
    return false;
  if (interface.networks.empty())
    return false;
  return interface.name.find(kVpnMark) == std::string::npos;
}

bool has_carrier(const Interface& interface) {
  // IFF_LOWER_UP of <linux/if.h>, which <net/if.h> lacks and cannot be
  // included beside it.
  constexpr std::uint32_t kLowerUp = 0x10000;
  return (interface.flags & kLowerUp) != 0;
}

bool probe_connected_interface(const InterfaceList& list) {
  for (const Interface& interface : list) {
    if (is_connected(interface)) {
      logging::info("Found physical interface [{}].", interface.name);
      return true;
    }
  }
  logging::warn("Error while finding the physical interface.");
  return false;
}

std::string format_network(const IpNetwork& network) {
  std::string out;
  if (network.family == IpFamily::V4)
    append_dotted(out, network.address.data());
  else
    append_ipv6(out, network.address);
  out += '/';
  append_decimal(out, network.prefix_len);
  return out;
}

std::string describe_interface(const Interface& interface) {
  std::string out;
  out.reserve(interface.name.size() + 80 + 50 * interface.networks.size());
  out += interface.name;
  out += ": flags=";
  append_flags(out, interface.flags);
  out += "\n      index: ";
  append_decimal(out, interface.index);
  out += "\n      ether: ";
  if (interface.mac) {
    for (std::size_t i = 0; i < interface.mac->size(); ++i) {
      if (i != 0)
        out += ':';
      append_hex(out, (*interface.mac)[i], HexCase::Lower, 2);
    }
  } else {
    out += "N/A";
  }
  for (const IpNetwork& network : interface.networks) {
    if (network.family == IpFamily::V4) {
      out += "\n       inet: ";
      append_dotted(out, network.address.data());
    } else {
      out += "\n      inet6: ";
      append_ipv6(out, network.address);
    }
    out += '/';
    append_decimal(out, network.prefix_len);
  }
  return out;
}

void log_interface_listing(const InterfaceList& list) {
  for (const Interface& interface : list)
    logging::info("{}", [&] { return describe_interface(interface); });
}

}  // namespace orvelta
