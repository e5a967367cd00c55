#include "network_stack.h"

#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sys_util.h"
#include "test_util.h"

namespace orvelta {
namespace {

// One entry of a scratch tree, its path relative to the root: a file with
// `content`, a symbolic link when the content is "-> TARGET", a directory
// when it ends with "/".
struct Entry {
  std::string path;
  std::string content;
};
using Tree = std::vector<Entry>;

// Builds `tree` under `dir`; false (with a failure) when a step failed.
bool build(const testing::TempDir& dir, const Tree& tree) {
  for (const Entry& entry : tree) {
    const std::string path = dir / entry.path;
    if (path.back() == '/') {
      EXPECT_EQ(create_directories(path), 0) << path;
      continue;
    }
    EXPECT_EQ(create_directories(parent_directory(path)), 0) << path;
    if (entry.content.starts_with("-> ")) {
      EXPECT_EQ(::symlink(entry.content.substr(3).c_str(), path.c_str()), 0) << path;
    } else {
      EXPECT_TRUE(testing::write_file(path, entry.content)) << path;
    }
  }
  return !::testing::Test::HasFailure();
}

// The sysfs entries of one adapter.
Tree adapter(const std::string& name, const std::string& driver, int ifindex) {
  const std::string base = "sys/class/net/" + name;
  return {{base + "/device/driver", "-> ../../../../bus/pci/drivers/" + driver},
          {base + "/ifindex", std::to_string(ifindex) + "\n"}};
}

Tree operator+(Tree left, const Tree& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

std::string joined(const auto& items) {
  std::string text;
  for (const auto& item : items)
    text += (text.empty() ? "" : ",") + std::string(item);
  return text;
}

// A case's label as gtest takes it for a name: letters, digits and "_".
std::string test_name(std::string_view label) {
  std::string name;
  for (const char c : label) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  if (!name.empty() && name.back() == '_')
    name.pop_back();
  return name;
}

TEST(ListReloadedAdapters, TakesTheAdaptersOfTheFourDriversByName) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, adapter("wlan0", "iwlwifi", 3) + adapter("eth1", "virtio_net", 4) +
                             adapter("eth0", "e1000e", 2) +
                             Tree{{"sys/class/net/lo/ifindex", "1\n"},
                                  {"sys/class/net/enp3s0/device/driver", "-> r8125"},
                                  {"sys/class/net/bad/device/driver", "-> ../alx"},
                                  {"sys/class/net/bad/ifindex", "x7\n"}}));
  std::string listed;
  for (const Adapter& a : list_reloaded_adapters(dir.path))
    listed += a.name + " " + a.driver + " " + std::to_string(a.ifindex) + "; ";
  EXPECT_EQ(listed, "bad alx 0; enp3s0 r8125 0; eth0 e1000e 2; wlan0 iwlwifi 3; ");
  EXPECT_TRUE(list_reloaded_adapters(dir / "absent").empty());
}

// ---------------------------------------------------------------------------
// /etc/network/interfaces

struct IfupdownCase {
  const char* label;
  Tree tree;
  // "hotplug=A,B auto=C iface=D:dhcp,E:static files=F,G", then " cut short"
  std::string expected;
};

void PrintTo(const IfupdownCase& c, std::ostream* os) {
  *os << c.label;
}

std::string summary(const Ifupdown& read) {
  std::vector<std::string> ifaces;
  for (const auto& [name, dhcp] : read.ifaces)
    ifaces.push_back(name + (dhcp ? ":dhcp" : ":static"));
  std::string text = "hotplug=" + joined(read.hotplug) + " auto=" + joined(read.automatic) +
                     " iface=" + joined(ifaces) + " files=" + joined(read.files);
  return read.cut_short ? text + " cut short" : text;
}

class ReadIfupdown : public ::testing::TestWithParam<IfupdownCase> {};

TEST_P(ReadIfupdown, Stanzas) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  EXPECT_EQ(summary(read_ifupdown(dir.path)), GetParam().expected);
}

const char* const kMain = "etc/network/interfaces";
const std::string kRead = "/etc/network/interfaces";

// A chain of files, each sourcing the next, deeper than the bound.
Tree source_chain() {
  Tree tree = {{kMain, "source chain1\n"}};
  for (int i = 1; i <= kMaxSourceDepth + 2; ++i) {
    tree.push_back(
        {"etc/network/chain" + std::to_string(i),
         "auto c" + std::to_string(i) + "\nsource chain" + std::to_string(i + 1) + "\n"});
  }
  return tree;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIfupdown,
    ::testing::Values(
        IfupdownCase{"no file", {}, "hotplug= auto= iface= files="},
        IfupdownCase{"Debian's default with a hotplug adapter",
                     {{kMain,
                       "# interfaces(5) file\nsource /etc/network/interfaces.d/*\n\n"
                       "auto lo\niface lo inet loopback\n\nallow-hotplug eth0\n"
                       "iface eth0 inet dhcp\n"}},
                     "hotplug=eth0 auto=lo iface=eth0:dhcp,lo:static files=" + kRead},
        IfupdownCase{"auto only",
                     {{kMain, "auto eth0\niface eth0 inet dhcp\n"}},
                     "hotplug= auto=eth0 iface=eth0:dhcp files=" + kRead},
        IfupdownCase{"several interfaces on one line, allow-auto, other classes",
                     {{kMain,
                       "auto eth0 eth1\nallow-hotplug  eth2\teth3\nallow-auto eth4\n"
                       "allow-boot eth5\nno-auto-down eth6\n"}},
                     "hotplug=eth2,eth3 auto=eth0,eth1,eth4 iface= files=" + kRead},
        IfupdownCase{"comments, indented too, and no comment at a line's end",
                     {{kMain,
                       "#allow-hotplug eth0\n   # allow-hotplug eth1\nauto eth2\n"
                       "iface eth2 inet static # dhcp\n"}},
                     "hotplug= auto=eth2 iface=eth2:static files=" + kRead},
        IfupdownCase{"continuation lines",
                     {{kMain,
                       "allow-hotplug \\\n  eth0 \\\neth1\niface eth0 \\\ninet dhcp\n"
                       "# a comment ends at its line \\\nauto eth2\nauto eth3\\"}},
                     "hotplug=eth0,eth1 auto=eth2,eth3 iface=eth0:dhcp files=" + kRead},
        IfupdownCase{
            "static, inet6 dhcp and options",
            {{kMain,
              "allow-hotplug eth0 eth1\niface eth0 inet static\n  address 10.0.0.2/24\n"
              "  gateway 10.0.0.1\niface eth0 inet6 dhcp\niface eth1 inet static\n"
              "  address 10.1.0.2/24\niface eth2 inet manual\n"}},
            "hotplug=eth0,eth1 auto= iface=eth0:dhcp,eth1:static,eth2:static files=" + kRead},
        IfupdownCase{"source: a glob relative to the file's directory, sorted",
                     {{kMain, "source interfaces.d/*\n"},
                      {"etc/network/interfaces.d/b.conf", "auto eth1\n"},
                      {"etc/network/interfaces.d/a", "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
                     "hotplug=eth0 auto=eth1 iface=eth0:dhcp files=" + kRead +
                         ",/etc/network/interfaces.d/a,/etc/network/interfaces.d/b.conf"},
        IfupdownCase{"source: an absolute path, one that is missing, a glob matching nothing",
                     {{kMain, "source /etc/net/eth0\nsource /etc/net/none\nsource /nowhere/*\n"},
                      {"etc/net/eth0", "allow-hotplug eth0\n"}},
                     "hotplug=eth0 auto= iface= files=" + kRead + ",/etc/net/eth0"},
        IfupdownCase{"source-directory: only names of letters, digits, _ and -",
                     {{kMain, "source-directory /etc/network/interfaces.d\n"},
                      {"etc/network/interfaces.d/eth0", "allow-hotplug eth0\n"},
                      {"etc/network/interfaces.d/eth1.conf", "allow-hotplug eth1\n"},
                      {"etc/network/interfaces.d/.eth2", "allow-hotplug eth2\n"},
                      {"etc/network/interfaces.d/eth3~", "allow-hotplug eth3\n"},
                      {"etc/network/interfaces.d/Eth_4-x", "allow-hotplug eth4\n"}},
                     "hotplug=eth0,eth4 auto= iface= files=" + kRead +
                         ",/etc/network/interfaces.d/Eth_4-x,/etc/network/interfaces.d/eth0"},
        IfupdownCase{"source-directory: relative, and a directory that is missing",
                     {{kMain, "source-directory interfaces.d\nsource-directory /none\n"},
                      {"etc/network/interfaces.d/lan", "auto eth0\n"}},
                     "hotplug= auto=eth0 iface= files=" + kRead + ",/etc/network/interfaces.d/lan"},
        IfupdownCase{
            "a source loop reads each file once",
            {{kMain, "source interfaces\nsource other\nauto eth0\n"},
             {"etc/network/other", "source /etc/network/interfaces\nallow-hotplug eth1\n"}},
            "hotplug=eth1 auto=eth0 iface= files=" + kRead + ",/etc/network/other"},
        IfupdownCase{"a chain deeper than the bound is cut short", source_chain(),
                     "hotplug= auto=c1,c2,c3,c4,c5,c6,c7,c8 iface= files=" + kRead +
                         ",/etc/network/chain1,/etc/network/chain2,/etc/network/chain3,"
                         "/etc/network/chain4,/etc/network/chain5,/etc/network/chain6,"
                         "/etc/network/chain7,/etc/network/chain8 cut short"},
        IfupdownCase{"a directory where the file should be",
                     {{"etc/network/interfaces/", ""}},
                     "hotplug= auto= iface= files="}),
    [](const ::testing::TestParamInfo<IfupdownCase>& info) { return test_name(info.param.label); });

// ---------------------------------------------------------------------------
// systemd-networkd's link state

struct NetworkdCase {
  const char* label;
  Tree tree;
  std::string expected;  // "managed FILE dhcp|static" or "unmanaged"
};

void PrintTo(const NetworkdCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadNetworkdLink : public ::testing::TestWithParam<NetworkdCase> {};

TEST_P(ReadNetworkdLink, State) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  const NetworkdLink link = read_networkd_link(dir.path, 2);
  EXPECT_EQ(link.managed ? "managed " + link.network_file + (link.dhcp ? " dhcp" : " static")
                         : "unmanaged",
            GetParam().expected);
}

const char* const kLink = "run/systemd/netif/links/2";
const char* const kNetwork = "etc/systemd/network/50-wired.network";
const std::string kLinkState =
    "# This is private data. Do not parse.\nADMIN_STATE=configured\nOPER_STATE=routable\n"
    "NETWORK_FILE=/etc/systemd/network/50-wired.network\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNetworkdLink,
    ::testing::Values(
        NetworkdCase{"no state", {{kNetwork, "[Network]\nDHCP=yes\n"}}, "unmanaged"},
        NetworkdCase{
            "another link's state", {{"run/systemd/netif/links/3", kLinkState}}, "unmanaged"},
        NetworkdCase{
            "unmanaged", {{kLink, "ADMIN_STATE=unmanaged\nOPER_STATE=off\n"}}, "unmanaged"},
        NetworkdCase{"an empty NETWORK_FILE",
                     {{kLink, "ADMIN_STATE=pending\nNETWORK_FILE=\n"}},
                     "unmanaged"},
        NetworkdCase{
            "DHCP=yes",
            {{kLink, kLinkState}, {kNetwork, "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n"}},
            "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{
            "DHCP=ipv4 with spaces and comments",
            {{kLink, kLinkState}, {kNetwork, "# DHCP=no\n[Network]\n; DHCP=no\n  DHCP = ipv4\n"}},
            "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{"DHCP=ipv6",
                     {{kLink, kLinkState}, {kNetwork, "[Network]\nDHCP=ipv6\n"}},
                     "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{"a static address",
                     {{kLink, kLinkState}, {kNetwork, "[Network]\nAddress=10.0.0.2/24\n"}},
                     "managed /etc/systemd/network/50-wired.network static"},
        NetworkdCase{"DHCP=no, and DHCP= in another section",
                     {{kLink, kLinkState}, {kNetwork, "[Network]\nDHCP=no\n[Other]\nDHCP=yes\n"}},
                     "managed /etc/systemd/network/50-wired.network static"},
        NetworkdCase{"the last assignment wins",
                     {{kLink, kLinkState}, {kNetwork, "[Network]\nDHCP=yes\nDHCP=no\n"}},
                     "managed /etc/systemd/network/50-wired.network static"},
        NetworkdCase{
            "a drop-in turns DHCP on",
            {{kLink, kLinkState +
                         "NETWORK_FILE_DROPINS=\"/etc/systemd/network/50-wired.network.d/a.conf "
                         "/run/systemd/network/50-wired.network.d/b.conf\"\n"},
             {kNetwork, "[Network]\nDHCP=no\n"},
             {"etc/systemd/network/50-wired.network.d/a.conf", "[Network]\nDHCP=no\n"},
             {"run/systemd/network/50-wired.network.d/b.conf", "[Network]\nDHCP=true\n"}},
            "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{"the network file gone since",
                     {{kLink, kLinkState}},
                     "managed /etc/systemd/network/50-wired.network static"}),
    [](const ::testing::TestParamInfo<NetworkdCase>& info) { return test_name(info.param.label); });

TEST(ReadNetworkdLinkIndex, NoIndexNoState) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, {{"run/systemd/netif/links/0", kLinkState}}));
  EXPECT_FALSE(read_networkd_link(dir.path, 0).managed);
}

// ---------------------------------------------------------------------------
// NetworkManager's device state and profiles

struct NmCase {
  const char* label;
  const char* driver;
  Tree tree;
  std::string expected;  // "managed PROFILE autoconnect|idle dhcp|static" or "unmanaged"
};

void PrintTo(const NmCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadNmDevice : public ::testing::TestWithParam<NmCase> {};

TEST_P(ReadNmDevice, State) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  const NmDevice device = read_nm_device(dir.path, Adapter{"eth0", GetParam().driver, 2});
  EXPECT_EQ(device.managed ? "managed " + (device.profile.empty() ? "(none)" : device.profile) +
                                 (device.autoconnect ? " autoconnect" : " idle") +
                                 (device.dhcp ? " dhcp" : " static")
                           : "unmanaged",
            GetParam().expected);
}

const char* const kDevice = "run/NetworkManager/devices/2";
const char* const kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
const std::string kActive = std::string("[device]\nmanaged=true\nconnection-uuid=") + kUuid + "\n";

// A keyfile profile; `extra` lands in [connection].
std::string profile(const std::string& id, const std::string& uuid, const std::string& type,
                    const std::string& extra, const std::string& ipv4 = "auto") {
  return "[connection]\nid=" + id + "\nuuid=" + uuid + "\ntype=" + type + "\n" + extra +
         "\n[ipv4]\nmethod=" + ipv4 + "\n\n[ipv6]\naddr-gen-mode=default\nmethod=auto\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNmDevice,
    ::testing::Values(
        NmCase{"no state",
               "e1000e",
               {{"etc/NetworkManager/system-connections/w.nmconnection",
                 profile("Wired", kUuid, "ethernet", "")}},
               "unmanaged"},
        NmCase{"unmanaged (an ifupdown interface on Debian)",
               "e1000e",
               {{kDevice, "[device]\nmanaged=false\nperm-hw-addr-fake=\n"},
                {"etc/NetworkManager/system-connections/w.nmconnection",
                 profile("Wired", kUuid, "ethernet", "")}},
               "unmanaged"},
        NmCase{"the active profile, DHCP",
               "e1000e",
               {{kDevice, kActive + "route-metric-default-effective=100\n"},
                {"etc/NetworkManager/system-connections/w.nmconnection",
                 profile("Wired connection 1", kUuid, "ethernet", "interface-name=eth0")}},
               "managed Wired connection 1 autoconnect dhcp"},
        NmCase{"the active profile in memory (/run), a static address",
               "e1000e",
               {{kDevice, kActive},
                {"run/NetworkManager/system-connections/w.nmconnection",
                 profile("lan", kUuid, "802-3-ethernet", "autoconnect=true", "manual")}},
               "managed lan autoconnect static"},
        NmCase{"the active profile without an [ipv4] method, from /usr/lib",
               "e1000e",
               {{kDevice, kActive},
                {"usr/lib/NetworkManager/system-connections/w.nmconnection",
                 "[connection]\nid=vendor\nuuid=" + std::string(kUuid) + "\ntype=ethernet\n"}},
               "managed vendor autoconnect dhcp"},
        NmCase{"IPv4 off, IPv6 by DHCPv6",
               "e1000e",
               {{kDevice, kActive},
                {"etc/NetworkManager/system-connections/w.nmconnection",
                 "[connection]\nid=v6\nuuid=" + std::string(kUuid) +
                     "\ntype=ethernet\n[ipv4]\nmethod=disabled\n[ipv6]\nmethod=dhcp\n"}},
               "managed v6 autoconnect dhcp"},
        NmCase{"the active profile does not autoconnect, nothing else fits",
               "e1000e",
               {{kDevice, kActive},
                {"etc/NetworkManager/system-connections/w.nmconnection",
                 profile("manual", kUuid, "ethernet", "autoconnect=false")},
                {"etc/NetworkManager/system-connections/x.nmconnection",
                 profile("other", "1", "ethernet", "interface-name=eth1")},
                {"etc/NetworkManager/system-connections/y.nmconnection",
                 profile("radio", "2", "wifi", "")}},
               "managed manual idle dhcp"},
        NmCase{"the active profile does not autoconnect, another does",
               "e1000e",
               {{kDevice, kActive},
                {"etc/NetworkManager/system-connections/a.nmconnection",
                 profile("manual", kUuid, "ethernet", "autoconnect=no")},
                {"etc/NetworkManager/system-connections/b.nmconnection",
                 profile("fallback", "1", "ethernet", "", "manual")}},
               "managed fallback autoconnect static"},
        NmCase{"not active: a profile for this interface",
               "e1000e",
               {{kDevice, "[device]\nmanaged=true\n"},
                {"etc/NetworkManager/system-connections/a.nmconnection",
                 profile("eth1 only", "1", "ethernet", "interface-name=eth1")},
                {"etc/NetworkManager/system-connections/b.nmconnection",
                 profile("eth0 only", "2", "ethernet", "interface-name=eth0")}},
               "managed eth0 only autoconnect dhcp"},
        NmCase{"not active: side files, another type, another interface",
               "e1000e",
               {{kDevice, "[device]\nmanaged=true\n"},
                {"etc/NetworkManager/system-connections/.a.nmconnection",
                 profile("hidden", "1", "ethernet", "")},
                {"etc/NetworkManager/system-connections/a.nmconnection~",
                 profile("backup", "2", "ethernet", "")},
                {"etc/NetworkManager/system-connections/b.nmconnection",
                 profile("radio", "3", "wifi", "")},
                {"etc/NetworkManager/system-connections/c.nmconnection",
                 profile("eth1", "4", "ethernet", "interface-name=eth1")}},
               "managed (none) idle static"},
        NmCase{"a wireless adapter takes a wifi profile",
               "iwlwifi",
               {{kDevice, "[device]\nmanaged=true\n"},
                {"etc/NetworkManager/system-connections/a.nmconnection",
                 profile("wired", "1", "ethernet", "")},
                {"etc/NetworkManager/system-connections/b.nmconnection",
                 profile("home", "2", "wifi", "")}},
               "managed home autoconnect dhcp"}),
    [](const ::testing::TestParamInfo<NmCase>& info) { return test_name(info.param.label); });

// ---------------------------------------------------------------------------
// The verdict per adapter, and the checker's lines

struct VerdictCase {
  const char* label;
  Tree tree;
  std::uint64_t sleeptime;
  unsigned reloadtries;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.label;
}

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, Lines) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  const ReloadReport report = reload_report("/etc/x.conf", reload_verdicts(dir.path),
                                            GetParam().sleeptime, GetParam().reloadtries);
  EXPECT_EQ(report.out, GetParam().out);
  EXPECT_EQ(report.err, GetParam().err);
}

const Tree kEth0 = adapter("eth0", "e1000e", 2);
const Tree kNetworkdDhcp = {{kLink, kLinkState}, {kNetwork, "[Network]\nDHCP=yes\n"}};
const Tree kNmDhcp = {{kDevice, kActive},
                      {"etc/NetworkManager/system-connections/w.nmconnection",
                       profile("Wired connection 1", kUuid, "ethernet", "")}};
const char* const kNmUnmanaged = "[device]\nmanaged=false\n";

std::string not_back(const std::string& name) {
  return "/etc/x.conf: warning: " + name +
         ": nothing configures it again after a driver reload, so every repair will fail; add "
         "\"allow-hotplug " +
         name + "\" to /etc/network/interfaces, then reboot or run \"ifdown " + name + "; ifup " +
         name +
         "\" (the edit alone changes nothing until then: ifupdown still counts the old interface "
         "as configured)";
}

std::string dhcp_warning(const std::string& name, std::uint64_t sleeptime) {
  return "/etc/x.conf: warning: " + name + " gets its address by DHCP and sleeptime " +
         std::to_string(sleeptime) +
         " ms is below 10000 ms: a shorter pause can unload the adapter again while the DHCP "
         "client still holds it, and as \"connected\" means any address, an IPv6 link-local one "
         "too, a pass can see the link back before the lease comes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"no adapter of the four: nothing at all",
                    adapter("eth0", "virtio_net", 2) + kNetworkdDhcp,
                    5000,
                    5,
                    {},
                    {}},
        VerdictCase{"systemd-networkd by DHCP, sleeptime 10000",
                    kEth0 + kNetworkdDhcp,
                    10000,
                    5,
                    {"reload: eth0 (e1000e): brought back by systemd-networkd"},
                    {}},
        VerdictCase{"systemd-networkd by DHCP, sleeptime 9999",
                    kEth0 + kNetworkdDhcp,
                    9999,
                    5,
                    {"reload: eth0 (e1000e): brought back by systemd-networkd"},
                    {dhcp_warning("eth0", 9999)}},
        VerdictCase{"by DHCP, sleeptime 5000, no repair cycles",
                    kEth0 + kNetworkdDhcp,
                    5000,
                    0,
                    {"reload: eth0 (e1000e): brought back by systemd-networkd"},
                    {}},
        VerdictCase{"systemd-networkd wins over ifupdown's auto",
                    kEth0 + kNetworkdDhcp + Tree{{kMain, "auto eth0\niface eth0 inet dhcp\n"}},
                    10000,
                    5,
                    {"reload: eth0 (e1000e): brought back by systemd-networkd"},
                    {}},
        VerdictCase{"NetworkManager by DHCP",
                    kEth0 + kNmDhcp,
                    5000,
                    5,
                    {"reload: eth0 (e1000e): brought back by NetworkManager"},
                    {dhcp_warning("eth0", 5000)}},
        VerdictCase{"ifupdown allow-hotplug, static; NetworkManager leaves it alone",
                    kEth0 + Tree{{kDevice, kNmUnmanaged},
                                 {kMain,
                                  "allow-hotplug eth0\niface eth0 inet static\n"
                                  "  address 10.0.0.2/24\n"}},
                    5000,
                    5,
                    {"reload: eth0 (e1000e): brought back by ifupdown allow-hotplug"},
                    {}},
        VerdictCase{"ifupdown allow-hotplug by DHCP",
                    kEth0 + Tree{{kMain, "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
                    5000,
                    5,
                    {"reload: eth0 (e1000e): brought back by ifupdown allow-hotplug"},
                    {dhcp_warning("eth0", 5000)}},
        VerdictCase{
            "ifupdown auto only: never",
            kEth0 + Tree{{kDevice, kNmUnmanaged}, {kMain, "auto lo eth0\niface eth0 inet dhcp\n"}},
            10000,
            5,
            {"reload: eth0 (e1000e): not brought back"},
            {not_back("eth0")}},
        VerdictCase{"nothing manages it",
                    kEth0,
                    10000,
                    0,
                    {"reload: eth0 (e1000e): not brought back"},
                    {not_back("eth0")}},
        VerdictCase{"NetworkManager with a profile that does not autoconnect",
                    kEth0 + Tree{{kDevice, kActive},
                                 {"etc/NetworkManager/system-connections/w.nmconnection",
                                  profile("office", kUuid, "ethernet", "autoconnect=false")}},
                    10000,
                    5,
                    {"reload: eth0 (e1000e): not brought back"},
                    {"/etc/x.conf: warning: eth0: nothing configures it again after a driver "
                     "reload, so every repair will fail; NetworkManager manages it, but its "
                     "profile \"office\" does not connect by itself; let it (nmcli connection "
                     "modify \"office\" connection.autoconnect yes)"}},
        VerdictCase{"one line per adapter, by name",
                    kEth0 + kNetworkdDhcp + adapter("wlp2s0", "iwlwifi", 3) +
                        adapter("enp1s0", "r8125", 4) +
                        Tree{{"run/NetworkManager/devices/3", "[device]\nmanaged=true\n"},
                             {"etc/NetworkManager/system-connections/h.nmconnection",
                              profile("home", "9", "wifi", "", "manual")}},
                    5000,
                    5,
                    {"reload: enp1s0 (r8125): not brought back",
                     "reload: eth0 (e1000e): brought back by systemd-networkd",
                     "reload: wlp2s0 (iwlwifi): brought back by NetworkManager"},
                    {not_back("enp1s0"), dhcp_warning("eth0", 5000)}}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return test_name(info.param.label); });

}  // namespace
}  // namespace orvelta
