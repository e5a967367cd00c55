// What brings an adapter back after the pass reloads its driver, and what the
// pass sees on this box. The kernel makes a reloaded adapter's interface
// anew, with a new index, and only a manager that takes up new interfaces
// configures it again: systemd-networkd, NetworkManager with a profile that
// connects by itself, or ifupdown for an "allow-hotplug" interface ("auto"
// alone acts at boot only). Everything is read from files under a root
// directory, so tests hand a scratch tree; the checker hands "/". Every read
// is bounded: regular files only, at most kMaxFileBytes each, a budget of
// files and directory entries, never into /proc or /sys. What cannot be read
// is said, and a verdict that depends on it is "unknown", never a guess.
// Nothing here logs or runs a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces.h"

namespace orvelta {

// A pause after a reload shorter than this can end before a DHCP lease.
inline constexpr std::uint64_t kDhcpSleepFloorMs = 10000;
// ifupdown takes longer: it releases the old lease on the new adapter
// (ifdown, dhclient -r) before it starts a new DHCP client. Seen from the
// modprobe to the lease on a busy host: 10.6 s with allow-hotplug, 21.1 s
// with auto and allow-hotplug.
inline constexpr std::uint64_t kIfupdownDhcpSleepFloorMs = 30000;

// A Wi-Fi adapter needs longer, with or without DHCP: after a reload its
// supplicant scans and associates again before any address can come. Seen
// from the modprobe to connected on emulated guests: 4.9 to 10.6 s under
// systemd-networkd, 10.8 to 20.1 s under NetworkManager (the longest on a
// host loaded five times over), and a 10 s pause failed the first cycle.
inline constexpr std::uint64_t kWifiSleepFloorMs = 20000;
// ifupdown first takes the old interface down (its supplicant, its lease),
// then starts a new supplicant and DHCP client: connected 17.2 to 35.3 s
// after the modprobe.
inline constexpr std::uint64_t kIfupdownWifiSleepFloorMs = 40000;

// How deep "source" and "source-directory" of /etc/network/interfaces go.
inline constexpr int kMaxSourceDepth = 16;

// The most a file may hold to be read; a larger one is skipped and named.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// The most files /etc/network/interfaces brings in, their most bytes, and
// the most directory entries the globs of its "source" lines may look at, in all.
inline constexpr std::size_t kMaxSourcedFiles = 128;
inline constexpr std::size_t kMaxSourcedBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxSourceEntries = 16384;

struct Adapter {
  std::string name;    // eth0
  std::string driver;  // as sysfs names it: e1000e, iwlwifi, ...
  int ifindex = 0;     // 0 when unknown
  // The module whose reload takes it down: the driver, or iwlwifi's op mode
  // ("iwlmvm" or "iwldvm"); empty when sysfs does not tell which.
  std::string module;
  std::string mac;       // lower case "aa:bb:cc:dd:ee:ff"; empty when unknown
  bool carrier = false;  // sysfs says 1 (a link that is down has none)
};

// The interfaces under ROOT/sys/class/net driven by one of the four drivers,
// by name; an iwlwifi adapter that iwldvm drives too (the pass's reload does
// not touch it: see Adapter::module).
std::vector<Adapter> list_reloaded_adapters(const std::string& root);

// systemd-networkd's runtime state of one link (/run/systemd/netif/links/IFINDEX).
struct NetworkdLink {
  bool managed = false;      // it names the .network file it applies
  std::string network_file;  // as the state names it
  bool dhcp = false;         // DHCP= of that file (and its drop-ins) asks for a lease
  // What it keeps when the carrier goes: its IPv6 link-local address unless
  // LinkLocalAddressing=no; every address when a setting says so (that
  // setting, "IgnoreCarrierLoss=yes" say; empty when none does).
  bool link_local = true;
  std::string keeps_all;
  std::string unknown;                   // why the state could not be read; empty when it was
  std::vector<std::string> match_names;  // [Match] Name= of that file
  // A Wi-Fi adapter's: the supplicant unit enabled for it (networkd
  // associates nothing itself); empty when none is.
  std::string supplicant;
  // That supplicant is iwd, which replaces the kernel's interface with one
  // named after the radio: wlan1, then wlan2 after a reload, and so on.
  bool renamed = false;
};
NetworkdLink read_networkd_link(const std::string& root, int ifindex);

// The supplicant unit that starts at boot for the Wi-Fi interface `name`:
// wpa_supplicant@NAME.service (or its nl80211 twin) or iwd.service, enabled
// in a .wants directory of /etc/systemd/system or /run/systemd/system and
// not masked there; empty when none is. A supplicant that runs takes the new adapter of the
// same name after a reload (it outlives the old one); one enabled runs
// again after a reboot.
std::string enabled_supplicant(const std::string& root, const std::string& name);

// iwd keeps the kernel's interface ([General] UseDefaultInterface=true, or
// [DriverQuirks] DefaultInterface= in /etc/iwd/main.conf) instead of making
// one of its own.
bool iwd_keeps_interface(const std::string& root);

// NetworkManager's runtime state of one device (/run/NetworkManager/devices/
// IFINDEX) and the profile that would connect it again.
struct NmDevice {
  bool managed = false;      // managed=true
  std::string profile;       // id (or file name) of the profile found; empty: none
  bool autoconnect = false;  // that profile connects a new device by itself
  bool dhcp = false;         // it takes its IPv4 address (or IPv6 by DHCPv6) by DHCP
  // Why what NetworkManager does cannot be told from here, and what to run
  // to learn it; empty when it can.
  std::string unknown;
  std::vector<std::string> unread;  // its profiles that could not be read: "PATH: why"
};
NmDevice read_nm_device(const std::string& root, const Adapter& adapter);

// What /etc/network/interfaces and the files it sources say.
struct Ifupdown {
  std::set<std::string> hotplug;       // allow-hotplug
  std::set<std::string> automatic;     // auto, allow-auto
  std::map<std::string, bool> ifaces;  // iface stanzas: name -> address by DHCP
  // The interfaces that ifplugd, started at boot, takes down with their
  // carrier (INTERFACES= of /etc/default/ifplugd; "auto" or "all", kept as
  // "auto", for its init script's choice: every eth* and wlan*).
  std::set<std::string> ifplugd;
  std::vector<std::string> files;  // read, in order (paths below the root)
  // Each file it could not read, and why: "/etc/network/x: over 1 MiB".
  std::vector<std::string> unread;
  // Where it stopped early: deeper than kMaxSourceDepth, or past a budget.
  std::string cut;
};
Ifupdown read_ifupdown(const std::string& root);

enum class Outcome {
  BroughtBack,     // a manager configures the new interface
  NotBroughtBack,  // nothing does: every repair fails
  SparePort,       // nothing configures it and it has no carrier: nothing to bring back
  Unknown,         // what would happen cannot be told from what could be read
  NotReloaded,     // the pass's reload does not take it down
};

// The stack that configures an adapter: the one that brings it back, or,
// when none does, the one that configured it at boot.
enum class Stack { None, Networkd, NetworkManager, Ifupdown };

struct ReloadVerdict {
  Adapter adapter;
  Outcome outcome = Outcome::NotBroughtBack;
  Stack stack = Stack::None;
  bool dhcp = false;  // the manager that brings it back asks for a lease
  // Whether its stack takes every address away when the carrier goes, so
  // that a pass sees the loss; and why, or the setting that would make it so.
  bool loss_seen = false;
  std::string loss_why;
  // NotBroughtBack: what to do; Unknown: why, and what to run; NotReloaded: why.
  std::string why;
};

// The verdict for one adapter from what the three managers say; the first
// that brings it back wins (NetworkManager leaves ifupdown's interfaces
// alone). `ifupdown_state` says whether ifupdown counts the interface as
// configured (/run/network/ifstate.NAME).
ReloadVerdict decide_reload(const Adapter& adapter, const NetworkdLink& networkd,
                            const NmDevice& nm, const Ifupdown& ifupdown, bool ifupdown_state);

// An interface a pass counts as connected now, and whether a reload takes
// it down (one of the adapters, or a VLAN or macvlan on one).
struct Connected {
  std::string name;
  std::string kind;  // bridge, wireguard, tun, veth, "driver virtio_net", ...
  bool reloaded = false;
};

// What the checker reads of the box under `root`: the adapters with their
// verdicts, the files it could not read, and the interfaces of `interfaces`
// (the kernel's list) that the pass's test counts as connected.
struct Box {
  std::vector<ReloadVerdict> verdicts;
  std::vector<std::string> unread;
  std::string cut;
  std::vector<Connected> connected;
};
Box read_box(const std::string& root, const InterfaceList& interfaces);

// The checker's lines: facts on standard output, warnings on standard error
// ("PATH: warning: ..." for the configuration at `path`).
struct ReloadReport {
  std::vector<std::string> out;
  std::vector<std::string> err;
};
ReloadReport reload_report(const std::string& path, const Box& box, std::uint64_t sleeptime,
                           unsigned reloadtries);

}  // namespace orvelta
