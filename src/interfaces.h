// Network interfaces: the enumeration, the connected-interface probe and the
// description text used in the listing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ifaddrs;

namespace orvelta {

enum class IpFamily { V4, V6 };

struct IpNetwork {
  IpFamily family = IpFamily::V4;
  std::array<std::uint8_t, 16> address{};  // network order; IPv4 uses the first 4 bytes
  std::uint8_t prefix_len = 0;
};

struct Interface {
  std::string name;
  std::uint32_t index = 0;
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::vector<IpNetwork> networks;
  std::uint32_t flags = 0;
};

using InterfaceList = std::vector<Interface>;

using NameToIndex = std::uint32_t (*)(const char* name);

// Builds the interface list from a getifaddrs chain, merging entries by name,
// then fills `index` through `name_to_index` (none: every `index` stays 0).
InterfaceList interfaces_from_ifaddrs(const struct ifaddrs* head, NameToIndex name_to_index);

// Whether list_interfaces asks the kernel for each interface's index. Only
// the listing shows the index; a probe does not read it, and each lookup
// costs a socket of its own.
enum class IndexLookup { Yes, No };

// A fresh list from the kernel; empty when getifaddrs fails. With
// IndexLookup::No every `index` stays 0.
InterfaceList list_interfaces(IndexLookup lookup = IndexLookup::Yes);

// Up, not loopback, has an address, no VPN mark in the name.
bool is_connected(const Interface& interface);

// The kernel says the link below is up (IFF_LOWER_UP): a cable in, a
// peer up. The connected test never looks at it.
bool has_carrier(const Interface& interface);

// The first connected interface of `list` is logged and gives true; none
// logs a warning and gives false. Exactly one record per call.
bool probe_connected_interface(const InterfaceList& list);

// "192.0.2.1/24", "fe80::1/64": one network as the listing writes it; IPv6
// as RFC 5952 writes it (a dotted tail only for IPv4-mapped).
std::string format_network(const IpNetwork& network);

// The multi-line description text of one interface.
std::string describe_interface(const Interface& interface);

// Logs the description of every interface of `list`, one record each.
void log_interface_listing(const InterfaceList& list);

}  // namespace orvelta
