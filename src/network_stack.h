// What brings an adapter back after the pass reloads its driver. The kernel
// then makes the interface anew, with a new index, and only a manager that
// takes up new interfaces configures it again: systemd-networkd,
// NetworkManager with a profile that connects by itself, or ifupdown for an
// "allow-hotplug" interface ("auto" alone acts at boot only). Everything is
// read from files under a root directory, so tests hand a scratch tree; the
// checker hands "/". Nothing here logs or runs a command.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvelta {

// A pause after a reload shorter than this can end before a DHCP lease.
inline constexpr std::uint64_t kDhcpSleepFloorMs = 10000;

// How deep "source" and "source-directory" of /etc/network/interfaces go.
inline constexpr int kMaxSourceDepth = 8;

struct Adapter {
  std::string name;    // eth0
  std::string driver;  // as sysfs names it: e1000e, iwlwifi, ...
  int ifindex = 0;     // 0 when unknown
};

// The interfaces under ROOT/sys/class/net whose driver the pass reloads, by name.
std::vector<Adapter> list_reloaded_adapters(const std::string& root);

// systemd-networkd's runtime state of one link (/run/systemd/netif/links/IFINDEX).
struct NetworkdLink {
  bool managed = false;      // it names the .network file it applies
  std::string network_file;  // as the state names it
  bool dhcp = false;         // DHCP= of that file (and its drop-ins) asks for a lease
};
NetworkdLink read_networkd_link(const std::string& root, int ifindex);

// NetworkManager's runtime state of one device (/run/NetworkManager/devices/
// IFINDEX) and the profile that would connect it again.
struct NmDevice {
  bool managed = false;      // managed=true
  std::string profile;       // id (or file name) of the profile found; empty: none
  bool autoconnect = false;  // that profile connects a new device by itself
  bool dhcp = false;         // it takes its IPv4 address (or IPv6 by DHCPv6) by DHCP
};
NmDevice read_nm_device(const std::string& root, const Adapter& adapter);

// What /etc/network/interfaces and the files it sources say.
struct Ifupdown {
  std::set<std::string> hotplug;       // allow-hotplug
  std::set<std::string> automatic;     // auto, allow-auto
  std::map<std::string, bool> ifaces;  // iface stanzas: name -> address by DHCP
  std::vector<std::string> files;      // read, in order (paths below the root)
  bool cut_short = false;              // a source went deeper than kMaxSourceDepth
};
Ifupdown read_ifupdown(const std::string& root);

enum class BroughtBackBy { Nothing, Networkd, NetworkManager, IfupdownHotplug };

struct ReloadVerdict {
  Adapter adapter;
  BroughtBackBy by = BroughtBackBy::Nothing;
  bool dhcp = false;            // the manager that brings it back asks for a lease
  std::string idle_nm_profile;  // Nothing: NetworkManager's profile that does not autoconnect
};

// The verdict for one adapter from what the three managers say; the first
// that brings it back wins (NetworkManager leaves ifupdown's interfaces alone).
ReloadVerdict decide_reload(const Adapter& adapter, const NetworkdLink& networkd,
                            const NmDevice& nm, const Ifupdown& ifupdown);

// Every adapter the pass reloads, with its verdict, read under `root`.
std::vector<ReloadVerdict> reload_verdicts(const std::string& root);

// The checker's lines: one per adapter on standard output, warnings on
// standard error ("PATH: warning: ..." for the configuration at `path`).
struct ReloadReport {
  std::vector<std::string> out;
  std::vector<std::string> err;
};
ReloadReport reload_report(const std::string& path, const std::vector<ReloadVerdict>& verdicts,
                           std::uint64_t sleeptime, unsigned reloadtries);

}  // namespace orvelta
