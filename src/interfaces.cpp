#include "interfaces.h"

namespace orvelta {
// Placeholder until the probe lands.
InterfaceList interfaces_from_ifaddrs(const struct ifaddrs*, NameToIndex) { return {}; }
InterfaceList list_interfaces() { return {}; }
bool is_connected(const Interface&) { return false; }
bool probe_connected_interface(const InterfaceList&) { return false; }
bool probe_connected_interface() { return false; }
std::string format_ipv6(const std::array<std::uint8_t, 16>&) { return {}; }
std::string describe_interface(const Interface&) { return {}; }
void log_interface_listing(const InterfaceList&) {}
}  // namespace orvelta
