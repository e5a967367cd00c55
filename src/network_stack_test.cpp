/*
 * Builds small copies of a machine's /sys, /etc and /run under a scratch directory and checks what
 * the readers and the checker say of them. Most cases are table rows: a tree is put together with
 * operator+, build() writes it, one reader runs on its root, and the result is flattened to text
 * or lines and compared whole. The first suites test one reader each; CheckerLines runs read_box
 * and reload_report together and compares both streams. Rows share constants whose interface
 * names, indexes and uuids must agree across files, such as index 2 for eth0 and 3 for wlan0.
 */
#include "network_stack.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// `content`, a symbolic link when the content is "-> TARGET", a FIFO when it
// is "|fifo", a sparse file of N bytes when it is "|sparse N", a directory
// when the path ends with "/".
struct Entry {
  // Parent directories need no entry of their own, since build() makes them. A directory needs one
  // just when it must exist while empty, like an iwlwifi holders directory with no module in it.
  std::string path;
  // The three markers are told by prefix, and the FIFO one by the whole string, so a plain file
  // cannot be given content that starts with "-> " or "|sparse ". The content of a directory entry
  // is ignored.
  std::string content;
};
using Tree = std::vector<Entry>;

// Builds `tree` under `dir`; false (with a failure) when a step failed.
bool build(const testing::TempDir& dir, const Tree& tree) {
  // Entries are made in order, and a path may come twice: several Wi-Fi rows put a second
  // 50-wlan0.network after the one in kWifiNetworkd and count on the later content being what is
  // read. That works for plain files only, as symlink() and mkfifo() fail on a path that exists.
  for (const Entry& entry : tree) {
    const std::string path = dir / entry.path;
    // The test for a trailing slash comes first, because such an entry names the directory itself;
    // the code below would make its parent and then try to create a file at a path ending in "/".
    if (path.back() == '/') {
      EXPECT_EQ(create_directories(path), 0) << path;
      continue;
    }
    // Many entries share a parent, such as the four files of one adapter, so this has to succeed
    // for a directory that an earlier entry already made.
    EXPECT_EQ(create_directories(parent_directory(path)), 0) << path;
    // The link is made without looking at its target, so a row can hold a link to nothing, a link
    // out of the tree such as /dev/zero, or a link to itself. The three characters cut off are the
    // marker "-> ".
    if (entry.content.starts_with("-> ")) {
      EXPECT_EQ(::symlink(entry.content.substr(3).c_str(), path.c_str()), 0) << path;
    } else if (entry.content == "|fifo") {
      // Nothing ever opens this FIFO for writing, so a reader that opened it in the ordinary
      // blocking way would hang the test instead of failing it.
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else if (entry.content.starts_with("|sparse ")) {
      // The size is set with ftruncate and no data is written, so the 8589934592 byte file of the
      // "over 1 MiB" rows takes no such space on a file system with sparse files. What is read
      // back from one is zero bytes.
      const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      // The number starts after the eight characters of "|sparse ". It is parsed as a long long
      // because 8589934592 is 2^33 and does not fit in 32 bits.
      EXPECT_EQ(::ftruncate(fd.get(), std::stoll(entry.content.substr(8))), 0) << path;
    } else {
      EXPECT_TRUE(testing::write_file(path, entry.content)) << path;
    }
  }
  // HasFailure looks at the whole running test, not at this call alone, so an expectation that
  // failed before build() makes it return false too. The callers wrap it in ASSERT_TRUE and stop
  // there, so no reader runs on half a tree.
  return !::testing::Test::HasFailure();
}

// The sysfs entries of one adapter; its MAC ends in its index.
Tree adapter(const std::string& name, const std::string& driver, int ifindex, bool carrier = true) {
  // The index must be a single digit: it is pasted after a "0" to make the last pair of the MAC,
  // so 2 gives "...:02" while 10 would give "...:010". The index also has to match the file names
  // under /run that a row uses for this adapter.
  const std::string base = "sys/class/net/" + name;
  // The driver link dangles, since no row builds the drivers directory: the driver's name has to
  // come from the link's text. The MAC is written in upper case on purpose of comparison, because
  // Adapter::mac is lower case and the listing test expects "52:54:00:ab:cd:02" for index 2.
  return {{base + "/device/driver", "-> ../../../../bus/pci/drivers/" + driver},
          {base + "/ifindex", std::to_string(ifindex) + "\n"},
          {base + "/address", "52:54:00:AB:CD:0" + std::to_string(ifindex) + "\n"},
          {base + "/carrier", carrier ? "1\n" : "0\n"}};
}

// iwlwifi's op mode modules loaded above it.
Tree iwlwifi_holders(const std::vector<std::string>& modules) {
  // The directory gets an entry of its own so that an empty list of modules still leaves an
  // existing, empty holders directory, which is the "neither loaded" case and not a missing path.
  Tree tree = {{"sys/module/iwlwifi/holders/", ""}};
  // Each holder is a link named after the module. The link's target is not built, so the entry's
  // name has to be enough to tell iwlmvm from iwldvm.
  for (const std::string& module : modules)
    tree.push_back({"sys/module/iwlwifi/holders/" + module, "-> ../../" + module});
  return tree;
}

// Lets a row be written as a sum of parts. The right side lands after the left, and build() keeps
// that order, so a part that changes a file of an earlier part must stand to its right. The left
// side is taken by value, which lets a long sum pass its temporary along instead of copying it at
// each step.
Tree operator+(Tree left, const Tree& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Accepts any range whose items convert to a string, so it serves the sets and the vectors of
// Ifupdown alike. A set comes out sorted whatever the order in the file, while a vector keeps its
// order, which is how "files=" checks the order of reading.
std::string joined(const auto& items) {
  std::string text;
  // The comma depends on the text so far being non-empty: "a" and "b" give "a,b" and an empty
  // range gives "". An empty first item would leave no trace, so an empty name at the front of a
  // list would not show.
  for (const auto& item : items)
    text += (text.empty() ? "" : ",") + std::string(item);
  return text;
}

// A case's label as gtest takes it for a name: letters, digits and "_".
std::string test_name(std::string_view label) {
  // A run of other characters becomes a single "_", and none is put at the front: "source: a glob"
  // becomes "source_a_glob". Labels that differ only in punctuation or spacing therefore collide,
  // and gtest wants every name within one instantiation to be unique and not empty.
  std::string name;
  for (const char c : label) {
    // The ranges are spelled out so that the result does not depend on the locale, and so that a
    // byte of a non-ASCII character counts as a separator.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  // Runs were already folded, so at most one "_" can stand at the end and one pop_back is enough.
  if (!name.empty() && name.back() == '_')
    name.pop_back();
  return name;
}

// Flattens the adapters to one string so that a single comparison checks the fields, the order and
// that no adapter is missing or extra. An unknown MAC prints as "-" and an undecided module as
// "[]", so an empty field stays visible.
std::string listing(const std::string& root) {
  std::string listed;
  for (const Adapter& a : list_reloaded_adapters(root)) {
    listed += a.name + " " + a.driver + " " + std::to_string(a.ifindex) + " [" + a.module + "] " +
              (a.mac.empty() ? "-" : a.mac) + (a.carrier ? " carrier" : "") + "; ";
  }
  return listed;
}

// The order must come from the names, so the tree lists wlan0 first and the expected text starts
// with "bad". The row for "bad" has a driver link of a different shape and an index that is no
// number.
TEST(ListReloadedAdapters, TakesTheAdaptersOfTheFourDriversByName) {
  testing::TempDir dir;
  // lo has no device/driver link and eth1 has a driver outside the four, so both must be left out.
  // enp3s0 has nothing but a driver link, to show that a missing index, MAC or carrier does not
  // drop an adapter.
  ASSERT_TRUE(build(dir, adapter("wlan0", "iwlwifi", 3) + adapter("eth1", "virtio_net", 4) +
                             adapter("eth0", "e1000e", 2, false) + iwlwifi_holders({"iwlmvm"}) +
                             Tree{{"sys/class/net/lo/ifindex", "1\n"},
                                  {"sys/class/net/enp3s0/device/driver", "-> r8125"},
                                  {"sys/class/net/bad/device/driver", "-> ../alx"},
                                  {"sys/class/net/bad/ifindex", "x7\n"}}));
  // "x7" does not parse, so "bad" gets index 0, the same as enp3s0 with no index file at all. eth0
  // has "0" in its carrier file and so prints without "carrier". For wlan0 the brackets hold
  // iwlmvm, taken from the holders, while the other drivers are their own module.
  EXPECT_EQ(listing(dir.path),
            "bad alx 0 [alx] -; enp3s0 r8125 0 [r8125] -; "
            "eth0 e1000e 2 [e1000e] 52:54:00:ab:cd:02; "
            "wlan0 iwlwifi 3 [iwlmvm] 52:54:00:ab:cd:03 carrier; ");
  // A root without a /sys gives an empty list, not an error, so a caller cannot tell "no such
  // adapters" from "no such directory" by this result.
  EXPECT_TRUE(list_reloaded_adapters(dir / "absent").empty());
}

// iwlwifi drives the adapters of iwlmvm and of iwldvm alike; the op mode
// loaded above it says which one a reload of iwlmvm takes down.
TEST(ListReloadedAdapters, TellsIwldvmFromIwlmvm) {
  // Exactly one known holder decides the module. With both loaded, or none, the expected module is
  // the empty string, which read_box later turns into the "unknown" verdict tested in the
  // RightOrUnknown rows.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"iwlmvm"}, "iwlmvm"}, {{"iwldvm"}, "iwldvm"}, {{"iwldvm", "iwlmvm"}, ""}, {{}, ""}};
  for (const auto& [holders, module] : cases) {
    testing::TempDir dir;
    ASSERT_TRUE(build(dir, adapter("wlan0", "iwlwifi", 3) + iwlwifi_holders(holders)));
    const std::vector<Adapter> adapters = list_reloaded_adapters(dir.path);
    // The adapter must be listed in all four cases, also when iwldvm drives it: it is the verdict
    // and not the listing that says a reload leaves it alone. The assertion also guards the index
    // into the vector below.
    ASSERT_EQ(adapters.size(), 1U);
    // The number printed on failure is how many holders the case had; 2 is the case with both
    // modules, while 1 stands for either of the first two.
    EXPECT_EQ(adapters[0].module, module) << holders.size();
  }
}

// ---------------------------------------------------------------------------
// /etc/network/interfaces

struct IfupdownCase {
  // Also becomes the test's name through test_name(), so it must stay unique among the rows of its
  // table after punctuation is folded.
  const char* label;
  // Paths in here have no leading "/", whereas "expected" and the "source" lines inside the files
  // use absolute ones, which read_ifupdown takes as lying below the root.
  Tree tree;
  // "hotplug=A,B auto=C iface=D:dhcp,E:static files=F,G", then " cut short"
  std::string expected;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failing
// row would be shown as raw bytes. The overload must stay in the namespace of its type.
void PrintTo(const IfupdownCase& c, std::ostream* os) {
  *os << c.label;
}

// Renders every field but ifplugd, which the CarrierLoss rows cover through the checker's lines. A
// row that expects no "[...]" and no "cut:" thereby also asserts that nothing was unreadable and
// nothing was cut short.
std::string summary(const Ifupdown& read) {
  std::vector<std::string> ifaces;
  // "static" here means only "not by DHCP": loopback and manual stanzas print the same way. An
  // interface with several stanzas has one entry, so eth0 with "inet static" and "inet6 dhcp"
  // comes out as "eth0:dhcp".
  for (const auto& [name, dhcp] : read.ifaces)
    ifaces.push_back(name + (dhcp ? ":dhcp" : ":static"));
  std::string text = "hotplug=" + joined(read.hotplug) + " auto=" + joined(read.automatic) +
                     " iface=" + joined(ifaces) + " files=" + joined(read.files);
  // Unread files follow in the order they were met, each in its own brackets, since the reasons
  // hold spaces and colons and could not be told apart otherwise.
  for (const std::string& unread : read.unread)
    text += " [" + unread + "]";
  return read.cut.empty() ? text : text + " cut: " + read.cut;
}

class ReadIfupdown : public ::testing::TestWithParam<IfupdownCase> {};

TEST_P(ReadIfupdown, Stanzas) {
  testing::TempDir dir;
  // The row without files passes here with an empty tree, and the reader then sees a root with no
  // /etc at all, for which it has to report nothing unread.
  ASSERT_TRUE(build(dir, GetParam().tree));
  EXPECT_EQ(summary(read_ifupdown(dir.path)), GetParam().expected);
}

// The main file as build() wants it, relative to the root. kRead below is the same file as the
// reader names it, so the two have to change together.
const char* const kMain = "etc/network/interfaces";
const std::string kRead = "/etc/network/interfaces";

// A chain of `depth` files below the main one, each sourcing the next.
Tree source_chain(int depth) {
  // The last file sources one more that does not exist. A missing "source" target is passed over
  // without a word, so a chain within the bound ends cleanly; hotplug_at_depth() uses that open
  // end to hang its own file on the chain.
  Tree tree = {{kMain, "source chain1\n"}};
  // The main file is level 0, so chain1 is read at depth 1 and chain16 at kMaxSourceDepth. Each
  // file names a distinct interface, so the result shows exactly how far the reading went.
  for (int i = 1; i <= depth; ++i) {
    tree.push_back(
        {"etc/network/chain" + std::to_string(i),
         "auto c" + std::to_string(i) + "\nsource chain" + std::to_string(i + 1) + "\n"});
  }
  return tree;
}

// What reading it gives, up to the bound.
std::string chain_read(int depth) {
  // Computes the expected text apart from the reader: the main file always, then at most
  // kMaxSourceDepth chained files. For a depth of 18 it names chain1 to chain16, and the row adds
  // the "cut:" part itself.
  std::vector<std::string> names;
  std::vector<std::string> files = {kRead};
  for (int i = 1; i <= std::min(depth, kMaxSourceDepth); ++i) {
    names.push_back("c" + std::to_string(i));
    files.push_back("/etc/network/chain" + std::to_string(i));
  }
  // The reader keeps these names in a set of strings, which sorts c10 and c11 before c2, so the
  // numeric order of the loop has to be turned into text order. The files stay unsorted, because
  // they are reported in the order read.
  std::sort(names.begin(), names.end());
  return "hotplug= auto=" + joined(names) + " iface= files=" + joined(files);
}

// The rows cover the syntax first, then how "source" finds files, then what is refused. A
// backslash joins lines except in a comment, and "source-directory" takes Eth_4-x but not
// eth1.conf, though "source" with a glob does take b.conf. A file counts once however its path is
// spelled or linked. The size bound is inclusive: 1048576 bytes are read and 1048577 are not. The
// "/proc" row links the tree's proc to the real one, so that a reader that followed it would
// really get there.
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
        IfupdownCase{"a chain 11 deep is read whole", source_chain(11), chain_read(11)},
        IfupdownCase{
            "a chain deeper than the bound is cut, and says so", source_chain(kMaxSourceDepth + 2),
            chain_read(kMaxSourceDepth + 2) + " cut: \"source\" lines nested deeper than " +
                std::to_string(kMaxSourceDepth) + " levels"},
        IfupdownCase{"a directory where the file should be",
                     {{"etc/network/interfaces/", ""}},
                     "hotplug= auto= iface= files= [" + kRead + ": a directory, not a file]"},
        IfupdownCase{
            "five spellings of the file itself read it once",
            {{kMain,
              "source ./interfaces\nsource ../network/interfaces\nsource .//interfaces\n"
              "source /etc/network/../network/interfaces\nsource ../../etc/network/inter*\n"
              "allow-hotplug eth0\n"}},
            "hotplug=eth0 auto= iface= files=" + kRead},
        IfupdownCase{"a link to a file already read adds nothing",
                     {{kMain, "source alias\nsource other\n"},
                      {"etc/network/alias", "-> interfaces"},
                      {"etc/network/other", "source alias\nauto eth0\n"}},
                     "hotplug= auto=eth0 iface= files=" + kRead + ",/etc/network/other"},
        IfupdownCase{"a file of 1 MiB is read",
                     {{kMain, "source big\n"}, {"etc/network/big", "|sparse 1048576"}},
                     "hotplug= auto= iface= files=" + kRead + ",/etc/network/big"},
        IfupdownCase{"a file over 1 MiB is skipped and named",
                     {{kMain, "source big\nsource huge\nallow-hotplug eth0\n"},
                      {"etc/network/big", "|sparse 1048577"},
                      {"etc/network/huge", "|sparse 8589934592"}},
                     "hotplug=eth0 auto= iface= files=" + kRead +
                         " [/etc/network/big: larger than 1 MiB (1048577 bytes), not read]"
                         " [/etc/network/huge: larger than 1 MiB (8589934592 bytes), not read]"},
        IfupdownCase{
            "a FIFO is not opened for long nor read",
            {{kMain, "source fifo\n"}, {"etc/network/fifo", "|fifo"}},
            "hotplug= auto= iface= files=" + kRead + " [/etc/network/fifo: not a regular file]"},
        IfupdownCase{"/dev/zero as the file",
                     {{kMain, "-> /dev/zero"}},
                     "hotplug= auto= iface= files= [" + kRead + ": not a regular file]"},
        IfupdownCase{"a symbolic link loop as the file",
                     {{kMain, "-> interfaces"}},
                     "hotplug= auto= iface= files= [" + kRead +
                         ": cannot be read: Too many levels of symbolic links]"},
        IfupdownCase{"no glob into /proc, no file of /proc",
                     {{"proc", "-> /proc"},
                      {kMain, "source /proc/*\nsource /proc/self/status\nauto eth0\n"}},
                     "hotplug= auto=eth0 iface= files=" + kRead + " [" + kRead +
                         ": \"/proc/*\" reaches into /proc or /sys, not read]"
                         " [/proc/self/status: in /proc or /sys, not read]"}),
    [](const ::testing::TestParamInfo<IfupdownCase>& info) { return test_name(info.param.label); });

// ---------------------------------------------------------------------------
// systemd-networkd's link state

struct NetworkdCase {
  // Turned into the test's name, so two labels in the table may not fold to the same word
  // sequence.
  const char* label;
  // The link's state, if any, together with the .network files and drop-ins that state points to.
  // The state names them by absolute path, and they are looked up below the scratch root.
  Tree tree;
  std::string expected;  // "managed FILE dhcp|static" or "unmanaged"
};

// Prints the label in place of the struct's bytes when a row fails.
void PrintTo(const NetworkdCase& c, std::ostream* os) {
  *os << c.label;
}

// Each row is read for one link only, the one with index 2.
class ReadNetworkdLink : public ::testing::TestWithParam<NetworkdCase> {};

TEST_P(ReadNetworkdLink, State) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  // The index is fixed, so a row that wants its state found puts it at kLink. The row that has
  // only links/3 shows that the file is picked by index and that another link's state is never
  // borrowed.
  const NetworkdLink link = read_networkd_link(dir.path, 2);
  // An unmanaged link prints no file and no DHCP word, so a row expecting "unmanaged" does not
  // check what those two fields hold.
  const std::string state = link.managed
                                ? "managed " + link.network_file + (link.dhcp ? " dhcp" : " static")
                                : "unmanaged";
  // The reason is appended only when there is one, so a row without "unknown:" also checks that
  // the state could be read. A state file that is absent is plain "unmanaged"; one that exists but
  // is a FIFO is "unmanaged, unknown: ...".
  EXPECT_EQ(link.unknown.empty() ? state : state + ", unknown: " + link.unknown,
            GetParam().expected);
}

// The 2 is the index passed to read_networkd_link above and given to kEth0 below.
const char* const kLink = "run/systemd/netif/links/2";
// The same file that kLinkState names with a leading "/". If one is renamed without the other, the
// rows would read as "static", because a .network file that is gone counts as no DHCP.
const char* const kNetwork = "etc/systemd/network/50-wired.network";
// Has no NETWORK_FILE_DROPINS line, and that absence matters: it makes the reader look for
// drop-ins by directory. Rows that want the listed kind append the line, which works because this
// text ends with a newline.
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
        NetworkdCase{"drop-ins found by name where the state lists none (systemd 252)",
                     {{kLink, kLinkState},
                      {kNetwork, "[Network]\nDHCP=no\n"},
                      {"run/systemd/network/50-wired.network.d/b.conf", "[Network]\nDHCP=yes\n"},
                      {"etc/systemd/network/50-wired.network.d/a.conf", "[Network]\nDHCP=no\n"},
                      {"etc/systemd/network/50-wired.network.d/notes.txt", "[Network]\nDHCP=no\n"}},
                     "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{"a drop-in in /etc hides the one of the same name in /run",
                     {{kLink, kLinkState},
                      {kNetwork, "[Network]\nDHCP=no\n"},
                      {"run/systemd/network/50-wired.network.d/a.conf", "[Network]\nDHCP=yes\n"},
                      {"etc/systemd/network/50-wired.network.d/a.conf", "[Network]\n"}},
                     "managed /etc/systemd/network/50-wired.network static"},
        NetworkdCase{"an empty list of drop-ins in the state: none read",
                     {{kLink, kLinkState + "NETWORK_FILE_DROPINS=\"\"\n"},
                      {kNetwork, "[Network]\nDHCP=no\n"},
                      {"etc/systemd/network/50-wired.network.d/a.conf", "[Network]\nDHCP=yes\n"}},
                     "managed /etc/systemd/network/50-wired.network static"},
        NetworkdCase{
            "drop-ins listed with \":\" between them",
            {{kLink, kLinkState + "NETWORK_FILE_DROPINS=\"/etc/systemd/network/50-wired.network.d/"
                                  "a.conf:/etc/systemd/network/50-wired.network.d/b.conf\"\n"},
             {kNetwork, "[Network]\n"},
             {"etc/systemd/network/50-wired.network.d/a.conf", "[Network]\nDHCP=no\n"},
             {"etc/systemd/network/50-wired.network.d/b.conf", "[Network]\nDHCP=yes\n"}},
            "managed /etc/systemd/network/50-wired.network dhcp"},
        NetworkdCase{"a state that is no regular file",
                     {{kLink, "|fifo"}},
                     "unmanaged, unknown: systemd-networkd's state of it, "
                     "/run/systemd/netif/links/2: not a regular file (as root: networkctl "
                     "status 2)"},
        NetworkdCase{"the network file gone since",
                     {{kLink, kLinkState}},
                     "managed /etc/systemd/network/50-wired.network static"}),
    [](const ::testing::TestParamInfo<NetworkdCase>& info) { return test_name(info.param.label); });

// The file links/0 exists and has a valid state, so the result can only come from refusing index 0
// itself. An index of 0 means "unknown" in Adapter and must not lead to any state file.
TEST(ReadNetworkdLinkIndex, NoIndexNoState) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, {{"run/systemd/netif/links/0", kLinkState}}));
  EXPECT_FALSE(read_networkd_link(dir.path, 0).managed);
}

// ---------------------------------------------------------------------------
// NetworkManager's device state and profiles

struct NmCase {
  // The only part that names the row, in the test's name as well as in a failure's printout.
  const char* label;
  // Decides which kind of profile fits, as "iwlwifi" asks for a wifi profile and the others for an
  // ethernet one, and it is also what a profile's match.driver pattern is held against.
  const char* driver;
  // Holds no sysfs entries, because the test hands over a finished Adapter. Only NetworkManager's
  // device state and its profile directories are needed.
  Tree tree;
  std::string expected;  // "managed PROFILE autoconnect|idle dhcp|static" or "unmanaged"
};

// Keeps a failing row readable: the tree with its whole profiles would otherwise be printed as
// bytes.
void PrintTo(const NmCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadNmDevice : public ::testing::TestWithParam<NmCase> {};

TEST_P(ReadNmDevice, State) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  // Filled in by position, so the order follows Adapter: name, driver, index, module, MAC,
  // carrier. The MAC is lower case as list_reloaded_adapters would give it, while the profiles
  // write theirs in upper case, so the bound-to-MAC row also checks that case does not matter.
  const Adapter eth0{"eth0", GetParam().driver, 2, "", "52:54:00:ab:cd:02", true};
  const NmDevice device = read_nm_device(dir.path, eth0);
  // With no profile found the line reads "managed (none) idle static": autoconnect and dhcp must
  // keep their false defaults then. "idle" with a profile's name means that the profile was found
  // but does not connect by itself.
  const std::string state =
      device.managed ? "managed " + (device.profile.empty() ? "(none)" : device.profile) +
                           (device.autoconnect ? " autoconnect" : " idle") +
                           (device.dhcp ? " dhcp" : " static")
                     : "unmanaged";
  // As with networkd, the absence of "unknown:" in a row is itself checked, so a reader that
  // became unsure where it can tell would fail here.
  EXPECT_EQ(device.unknown.empty() ? state : state + ", unknown: " + device.unknown,
            GetParam().expected);
}

// Index 2 again, matching the Adapter built in the test and kEth0.
const char* const kDevice = "run/NetworkManager/devices/2";
// Joins the device's state to a profile: a profile written with this uuid is the active one in
// rows that use kActive, and any other uuid makes it merely a candidate.
const char* const kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
// Ends with a newline so that a row can add further keys to [device]. If no profile file has this
// uuid and none can stand in, the expected answer is "unknown" with the nmcli command to run.
const std::string kActive = std::string("[device]\nmanaged=true\nconnection-uuid=") + kUuid + "\n";
// Managed, but without a connection-uuid: there is no active profile, so the reader has to judge
// by the profiles' own conditions which of them would connect the device.
const char* const kNotActive = "[device]\nmanaged=true\n";
// The .nmconnection ending matters for files here: the rows with a leading "." or a trailing "~"
// show that such side files are skipped.
const char* const kProfile = "etc/NetworkManager/system-connections/w.nmconnection";

// A keyfile profile; `extra` lands in [connection].
std::string profile(const std::string& id, const std::string& uuid, const std::string& type,
                    const std::string& extra, const std::string& ipv4 = "auto") {
  // [ipv6] method=auto is always present and does not count as DHCP: with ipv4 "manual" the row
  // "lan" is expected as static. autoconnect is left out unless `extra` sets it, and then defaults
  // to true. The text ends with a newline, so that rows can append an [ethernet] or [match]
  // section, while `extra` needs none of its own.
  return "[connection]\nid=" + id + "\nuuid=" + uuid + "\ntype=" + type + "\n" + extra +
         "\n[ipv4]\nmethod=" + ipv4 + "\n\n[ipv6]\naddr-gen-mode=default\nmethod=auto\n";
}

// The active profile is taken first; if it does not autoconnect, another that fits and does is
// reported instead, as "fallback" is. Fitting means the type, interface name, MAC and [match] all
// agree: "eth*;!eth0" refuses eth0, "en*;eth?;&!wl*" takes it, and interface-name=eth1 refuses it
// even beside a match of "eth*". A condition that cannot be checked, such as a path, or an
// unreadable profile gives "unknown" only where no readable profile settles the matter.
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
        NmCase{"not active: a profile bound to another adapter's MAC",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("other card", "1", "ethernet", "") +
                               "[ethernet]\nmac-address=52:54:00:AB:CD:09\n"}},
               "managed (none) idle static"},
        NmCase{"not active: a profile bound to this adapter's MAC",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("this card", "1", "802-3-ethernet", "") +
                               "[802-3-ethernet]\nmac-address=52:54:00:AB:CD:02\n"}},
               "managed this card autoconnect dhcp"},
        NmCase{"not active: this adapter's MAC in the deny list",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("not this", "1", "ethernet", "") +
                               "[ethernet]\nmac-address-denylist=52:54:00:ab:cd:01;"
                               "52:54:00:ab:cd:02;\n"}},
               "managed (none) idle static"},
        NmCase{"not active: match.interface-name excludes it",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("not eth0", "1", "ethernet", "") +
                               "[match]\ninterface-name=eth*;!eth0;\n"}},
               "managed (none) idle static"},
        NmCase{"not active: match.interface-name takes it",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("wired", "1", "ethernet", "") +
                               "[match]\ninterface-name=en*;eth?;&!wl*\n"}},
               "managed wired autoconnect dhcp"},
        NmCase{"not active: match.interface-name of others only",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile,
                 profile("others", "1", "ethernet", "") + "[match]\ninterface-name=en*;wl*\n"}},
               "managed (none) idle static"},
        NmCase{"not active: connection.interface-name wins over a match that takes it",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("eth1", "1", "ethernet", "interface-name=eth1") +
                               "[match]\ninterface-name=eth*\n"}},
               "managed (none) idle static"},
        NmCase{"not active: match.driver",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile, profile("realtek", "1", "ethernet", "") + "[match]\ndriver=r81*\n"},
                {"etc/NetworkManager/system-connections/b.nmconnection",
                 profile("intel", "2", "ethernet", "") + "[match]\ndriver=e1000*\n"}},
               "managed intel autoconnect dhcp"},
        NmCase{"not active: a match by path is not decided here",
               "e1000e",
               {{kDevice, kNotActive},
                {kProfile,
                 profile("by path", "1", "ethernet", "") + "[match]\npath=pci-0000:00:03.0\n"}},
               "managed (none) idle static, unknown: whether NetworkManager's profile \"by "
               "path\" takes it depends on what sysfs does not show here (as root: nmcli device "
               "show eth0)"},
        NmCase{"a profile that cannot be read, and none read that connects it",
               "e1000e",
               {{kDevice, kActive},
                {kProfile, "-> w.nmconnection"},
                {"etc/NetworkManager/system-connections/x.nmconnection",
                 profile("other", "1", "ethernet", "interface-name=eth1")}},
               "managed (none) idle static, unknown: NetworkManager manages it, but its profiles "
               "cannot all be read here (/etc/NetworkManager/system-connections/w.nmconnection: "
               "cannot be read: Too many levels of symbolic links); run this check as root"},
        NmCase{"the active profile in no file",
               "e1000e",
               {{kDevice, kActive}},
               "managed (none) idle static, unknown: NetworkManager connected it with a profile "
               "that is in no file (as root: nmcli -g connection.id,connection.autoconnect "
               "connection show " +
                   std::string(kUuid) + ")"},
        NmCase{"the device state is no regular file",
               "e1000e",
               {{kDevice, "|fifo"}},
               "unmanaged, unknown: NetworkManager's state of it, /run/NetworkManager/devices/2: "
               "not a regular file (as root: nmcli device show eth0)"},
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
// What the checker says of a box: its lines from the box's files and the
// kernel's interface list

struct BoxCase {
  // Must be unique within its own instantiation only; the five tables of CheckerLines have
  // separate name prefixes.
  const char* label;
  // Everything read_box looks at except the kernel's interface list, so sysfs, /run and /etc
  // entries of all three managers can meet in one row.
  Tree tree;
  // Given apart from the tree, so a row has to keep the two in step: an interface is counted as
  // connected from this list, and its kind and driver are looked up by name in the tree's sysfs.
  InterfaceList interfaces;
  // The order is part of the expectation: "connected now" first, then "untouched by a reload" if
  // there is any, then for each adapter its "reload" line followed by its "carrier loss" line
  // where it has one.
  std::vector<std::string> out;
  // Empty braces assert silence: a row with a manager that works and a long enough pause must give
  // no warning at all.
  std::vector<std::string> err;
  // In milliseconds. The default equals kDhcpSleepFloorMs, and the comparison is strict, so
  // networkd and NetworkManager rows by DHCP are silent with it, while ifupdown by DHCP still
  // warns because its floor is 30000.
  std::uint64_t sleeptime = 10000;
  // With 0 no repair cycle runs, so the pause does not matter: the row with sleeptime 5000 and 0
  // tries expects no DHCP warning, though 5000 alone would give one.
  unsigned reloadtries = 5;
};

// Names the row in a failure; the two vectors that differ are printed by the comparisons
// themselves.
void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.label;
}

// One fixture serves all the tables below, so every row goes through the same reading and
// reporting whatever the table is about.
class CheckerLines : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CheckerLines, OfTheBox) {
  testing::TempDir dir;
  ASSERT_TRUE(build(dir, GetParam().tree));
  // The path is what warnings begin with, and kWarning repeats it, so the two must stay the same.
  // Nothing in the trees is stored under it.
  const ReloadReport report =
      reload_report("/etc/x.conf", read_box(dir.path, GetParam().interfaces), GetParam().sleeptime,
                    GetParam().reloadtries);
  // Whole vectors are compared, so an extra line, a missing one or a changed order fails as surely
  // as a changed word.
  EXPECT_EQ(report.out, GetParam().out);
  EXPECT_EQ(report.err, GetParam().err);
}

// An interface as the kernel lists it: up with an address, or down without.
Interface up(const std::string& name) {
  Interface interface;
  interface.name = name;
  interface.flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
  interface.networks.push_back(IpNetwork{IpFamily::V4, {10, 0, 0, 2}, 24});
  return interface;
}

// Lacks IFF_UP and has no networks, so it is present in the kernel's list without being connected.
// An adapter's sysfs carrier is a separate matter and is set in the tree: eth0 can be down() here
// while its carrier file says 1.
Interface down(const std::string& name) {
  Interface interface;
  interface.name = name;
  interface.flags = IFF_BROADCAST | IFF_MULTICAST;
  return interface;
}

// Up and with an address, exactly like a connected interface but for IFF_LOOPBACK. No expected
// line ever names "lo", so the rows that include it check that the flag alone keeps it out.
Interface loopback() {
  Interface interface = up("lo");
  interface.flags = IFF_UP | IFF_LOOPBACK;
  return interface;
}

// A virtual interface's sysfs entries: its uevent with DEVTYPE, if any.
Tree virtual_link(const std::string& name, const std::string& devtype) {
  // There is no device/driver link, so such an interface is never taken for an adapter, and its
  // kind has to be found from the other entries.
  const std::string base = "sys/class/net/" + name;
  // virtual_link("wg0", "wireguard") writes "DEVTYPE=wireguard" and "INTERFACE=wg0". With an empty
  // type only the second line is there; tun0 is then told by its tun_flags file, and veth0 is
  // expected as plain "virtual".
  return {{base + "/uevent",
           (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n") + "INTERFACE=" + name + "\n"}};
}

// Index 2 ties it to kLink and kDevice, so adding a networkd or NetworkManager part to it is
// enough to give it a manager. Its carrier is on, which keeps it from being judged a spare port.
const Tree kEth0 = adapter("eth0", "e1000e", 2);
// These trees are built when the program starts, from strings defined higher up in the file.
// Objects of one file are initialized in the order they stand, so kLinkState has to stay above
// this line, as kActive has to for the next tree.
const Tree kNetworkdDhcp = {{kLink, kLinkState}, {kNetwork, "[Network]\nDHCP=yes\n"}};
// The profile names no interface, so it fits any wired adapter. The VLAN row relies on that: eth1
// at index 4 is only managed, with no active profile, and this same profile is what brings it
// back.
const Tree kNmDhcp = {{kDevice, kActive},
                      {kProfile, profile("Wired connection 1", kUuid, "ethernet", "")}};
// What NetworkManager's state looks like for an interface it leaves to others. The expected lines
// of such rows must not mention NetworkManager as the one to fix.
const char* const kNmUnmanaged = "[device]\nmanaged=false\n";

// The start of every line expected on standard error. Its path is the one the test passes to
// reload_report.
const std::string kWarning = "/etc/x.conf: warning: ";
// Stands between an adapter's name and the advice, which differs from row to row according to
// which manager has the adapter and what it lacks.
const std::string kNothing =
    ": nothing configures it again after a driver reload, so every repair will fail; ";
// The same for DHCP and static addresses: what counts is the link-local address that networkd
// keeps, since one address left is enough for the interface to look connected. The advice names
// the very .network file found in the link's state.
const std::string kNetworkdCarrier =
    "carrier loss: eth0: not seen (systemd-networkd keeps its fe80:: address; "
    "LinkLocalAddressing=no in /etc/systemd/network/50-wired.network makes it seen)";
// Also expected for an adapter that NetworkManager has but would not bring back, as in the
// "office" row: the line describes how the present stack treats a lost carrier, whatever a reload
// does.
const std::string kNmCarrier = "carrier loss: eth0: seen (NetworkManager takes its addresses away)";
// Holds the interface's name in the ifplugd setting too, so it fits eth0 only; the ens5 row spells
// out its own. On Wi-Fi the expected line stops after "keeps its addresses", without the ifplugd
// advice.
const std::string kIfupdownCarrier =
    "carrier loss: eth0: not seen (ifupdown keeps its addresses; ifplugd makes it seen: "
    "INTERFACES=\"eth0\" in /etc/default/ifplugd, systemctl enable ifplugd)";

// Expected for networkd and NetworkManager, with a floor of 10000: the rows at 9999 and 10000 pin
// down that the floor itself is long enough. The text prints the given pause, so each row passes
// the same number here as in its sleeptime field.
std::string dhcp_warning(const std::string& name, std::uint64_t sleeptime) {
  return kWarning + name + " gets its address by DHCP and sleeptime " + std::to_string(sleeptime) +
         " ms is below 10000 ms: a shorter pause can unload the adapter again while the DHCP "
         "client still holds it, and as \"connected\" means any address, an IPv6 link-local one "
         "too, a pass can see the link back before the lease comes";
}

// The stricter twin for ifupdown. At 29999 it is expected and at 30000 it is not; the shipped
// 10000 falls below it, which is why a row with the default pause still carries this warning. An
// ifupdown interface with a static address gets neither of the two.
std::string ifupdown_dhcp_warning(const std::string& name, std::uint64_t sleeptime) {
  return kWarning + name + " gets its address by DHCP and sleeptime " + std::to_string(sleeptime) +
         " ms is below 30000 ms: after a reload ifupdown first releases the old lease (ifdown, "
         "dhclient -r), then starts a new DHCP client, and a reload while that client runs "
         "leaves ifupdown waiting for the client's timeout (60 s by default), so a shorter pause "
         "can fail every cycle";
}

// Covers the singular only. With several untouched interfaces the sentence changes to "count",
// "them" and "while one is up", so the row with wg0, tun0 and veth0 writes its text out in full.
std::string masked(const std::string& untouched, const std::string& adapters) {
  return kWarning + untouched +
         " counts as connected and no reload takes it down: while it is up with an address, a "
         "pass never sees " +
         adapters +
         " lost and never repairs; take it down or its address away when it is not needed, or "
         "give it a name holding vpn_orvelta (a pass skips those)";
}

// allow-hotplug eth0 with its stanza, `depth` "source" levels below the main file.
Tree hotplug_at_depth(int depth) {
  // Makes a chain one shorter than asked: its last file already sources the next number, and the
  // file added here takes that place. For a depth of 11 that is chain1 to chain10 plus chain11
  // with the stanza.
  Tree tree = source_chain(depth - 1);
  // At kMaxSourceDepth + 1 this file is the first one past the bound, so the one stanza that would
  // bring eth0 back is just what is not read.
  tree.push_back({"etc/network/chain" + std::to_string(depth),
                  "allow-hotplug eth0\niface eth0 inet static\n  address 10.0.0.2/24\n"});
  return tree;
}

// The cut text has to agree with Ifupdown::cut as the chain row of ReadIfupdown expects it; both
// take the number from kMaxSourceDepth, so changing the bound needs no change here.
std::string cut_warning() {
  return kWarning + "/etc/network/interfaces not read whole: \"source\" lines nested deeper than " +
         std::to_string(kMaxSourceDepth) + " levels";
}

// Expected whenever part of ifupdown's files is missing from the picture, whether cut by depth,
// unreadable, not a regular file or too large. The reason itself goes to standard error, so each
// row that uses this also expects a warning there.
const std::string kIfupdownUnknown =
    "reload: eth0 (e1000e): unknown: /etc/network/interfaces was not read whole (see the "
    "warnings), and the part read does not bring it back";

// Each manager in turn, with the pause on both sides of its floor. Where two have the adapter,
// networkd comes before ifupdown. For "auto" alone the verdict is "not brought back", and then no
// pause is complained of, though 10000 is under ifupdown's floor: a longer one would not help. The
// advice speaks of ifdown only if the tree has run/network/ifstate.eth0, the mark that ifupdown
// has it configured.
INSTANTIATE_TEST_SUITE_P(
    Stacks, CheckerLines,
    ::testing::Values(
        BoxCase{"no adapter of the four: what the pass sees, and no warning",
                adapter("eth0", "virtio_net", 2) + kNetworkdDhcp,
                {loopback(), up("eth0")},
                {"connected now: eth0", "untouched by a reload: eth0 (driver virtio_net)"},
                {}},
        BoxCase{"nothing connected",
                adapter("eth0", "virtio_net", 2),
                {loopback(), down("eth0")},
                {"connected now: none"},
                {}},
        BoxCase{"systemd-networkd by DHCP, sleeptime 10000",
                kEth0 + kNetworkdDhcp,
                {loopback(), up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier},
                {}},
        BoxCase{"systemd-networkd by DHCP, sleeptime 9999",
                kEth0 + kNetworkdDhcp,
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier},
                {dhcp_warning("eth0", 9999)},
                9999},
        BoxCase{"by DHCP, sleeptime 5000, no repair cycles",
                kEth0 + kNetworkdDhcp,
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier},
                {},
                5000,
                0},
        BoxCase{"systemd-networkd wins over ifupdown's auto",
                kEth0 + kNetworkdDhcp + Tree{{kMain, "auto eth0\niface eth0 inet dhcp\n"}},
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier},
                {}},
        BoxCase{"NetworkManager by DHCP",
                kEth0 + kNmDhcp,
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by NetworkManager",
                 kNmCarrier},
                {dhcp_warning("eth0", 5000)},
                5000},
        BoxCase{"ifupdown allow-hotplug, static; NetworkManager leaves it alone",
                kEth0 + Tree{{kDevice, kNmUnmanaged},
                             {kMain,
                              "allow-hotplug eth0\niface eth0 inet static\n"
                              "  address 10.0.0.2/24\n"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {}},
        BoxCase{"ifupdown allow-hotplug by DHCP",
                kEth0 + Tree{{kMain, "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {ifupdown_dhcp_warning("eth0", 5000)},
                5000},
        BoxCase{"ifupdown auto and allow-hotplug by DHCP, the shipped sleeptime",
                kEth0 + Tree{{kMain, "auto eth0\nallow-hotplug eth0\niface eth0 inet dhcp\n"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {ifupdown_dhcp_warning("eth0", 10000)}},
        BoxCase{"ifupdown allow-hotplug by DHCP, sleeptime 29999",
                kEth0 + Tree{{kMain, "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {ifupdown_dhcp_warning("eth0", 29999)},
                29999},
        BoxCase{"ifupdown allow-hotplug by DHCP, sleeptime 30000: no warning",
                kEth0 + Tree{{kMain, "allow-hotplug eth0\niface eth0 inet dhcp\n"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {},
                30000},
        BoxCase{
            "ifupdown allow-hotplug, static, sleeptime 5000: no warning",
            kEth0 + Tree{{kMain,
                          "allow-hotplug eth0\niface eth0 inet static\n  address 10.0.0.2/24\n"}},
            {up("eth0")},
            {"connected now: eth0", "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug",
             kIfupdownCarrier},
            {},
            5000},
        BoxCase{
            "ifupdown auto only, configured by ifupdown at boot: never",
            kEth0 + Tree{{kDevice, kNmUnmanaged},
                         {kMain, "auto lo eth0\niface eth0 inet dhcp\n"},
                         {"run/network/ifstate.eth0", "eth0\n"}},
            {up("eth0")},
            {"connected now: eth0", "reload: eth0 (e1000e): not brought back", kIfupdownCarrier},
            {kWarning + "eth0" + kNothing +
             "add \"allow-hotplug eth0\" to /etc/network/interfaces, then reboot or run "
             "\"ifdown eth0; ifup eth0\" (the edit alone changes nothing until then: ifupdown "
             "still counts the old interface as configured)"}},
        BoxCase{
            "an iface stanza ifupdown has not brought up: no ifdown in the advice",
            kEth0 + Tree{{kMain, "iface eth0 inet dhcp\n"}},
            {down("eth0")},
            {"connected now: none", "reload: eth0 (e1000e): not brought back", kIfupdownCarrier},
            {kWarning + "eth0" + kNothing +
             "add \"allow-hotplug eth0\" to /etc/network/interfaces (its iface stanza is "
             "there)"}},
        BoxCase{"NetworkManager with a profile that does not autoconnect",
                kEth0 + Tree{{kDevice, kActive},
                             {kProfile, profile("office", kUuid, "ethernet", "autoconnect=false")}},
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): not brought back", kNmCarrier},
                {kWarning + "eth0" + kNothing +
                 "NetworkManager manages it, but its profile \"office\" does not connect by "
                 "itself; let it (nmcli connection modify \"office\" connection.autoconnect "
                 "yes)"}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return test_name(info.param.label); });

// Each row a case where the advice used to be wrong: now it is right, or it
// says "unknown" and what to run.
INSTANTIATE_TEST_SUITE_P(
    RightOrUnknown, CheckerLines,
    ::testing::Values(
        BoxCase{"NetworkManager's profile cannot be read: unknown, no ifupdown advice",
                kEth0 + Tree{{kDevice, kActive}, {kProfile, "-> w.nmconnection"}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): unknown: NetworkManager manages it, but its profiles "
                 "cannot all be read here (/etc/NetworkManager/system-connections/w.nmconnection: "
                 "cannot be read: Too many levels of symbolic links); run this check as root"},
                {kWarning +
                 "/etc/NetworkManager/system-connections/w.nmconnection: cannot be read: Too many "
                 "levels of symbolic links"}},
        BoxCase{"NetworkManager's profile in memory only: unknown, with the nmcli to run",
                kEth0 + Tree{{kDevice, kActive}},
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): unknown: NetworkManager connected it with a profile that "
                 "is in no file (as root: nmcli -g connection.id,connection.autoconnect "
                 "connection show " +
                     std::string(kUuid) + ")"},
                {}},
        BoxCase{"NetworkManager leaves it unmanaged and nothing else configures it: no ifupdown "
                "talk",
                kEth0 + Tree{{kDevice, kNmUnmanaged}},
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): not brought back"},
                {kWarning + "eth0" + kNothing +
                 "no network stack is set up for it; give it a systemd-networkd .network file, a "
                 "NetworkManager profile that connects by itself, or \"allow-hotplug eth0\" with "
                 "an \"iface eth0\" stanza in /etc/network/interfaces"}},
        BoxCase{"a bare allow-hotplug line without its iface stanza",
                kEth0 + Tree{{kMain, "allow-hotplug eth0\n"}},
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): not brought back"},
                {kWarning + "eth0" + kNothing +
                 "/etc/network/interfaces names it but has no \"iface eth0\" stanza, so ifup "
                 "cannot configure it; add one (\"iface eth0 inet dhcp\", or static) and "
                 "\"allow-hotplug eth0\""}},
        BoxCase{"a spare port: nothing configures it, no carrier, no warning",
                kEth0 + kNetworkdDhcp + adapter("eth1", "e1000e", 3, false) +
                    Tree{{"run/NetworkManager/devices/3", kNmUnmanaged}},
                {up("eth0"), down("eth1")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier,
                 "reload: eth1 (e1000e): spare port (nothing configures it, no "
                 "carrier)"},
                {}},
        BoxCase{"NetworkManager's only profile is bound to another adapter's MAC",
                kEth0 + Tree{{kDevice, kNotActive},
                             {kProfile, profile("other card", "1", "ethernet", "") +
                                            "[ethernet]\nmac-address=52:54:00:AB:CD:09\n"}},
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): not brought back"},
                {kWarning + "eth0" + kNothing +
                 "NetworkManager manages it but has no profile for it; add one that connects by "
                 "itself (nmcli connection add type ethernet ifname eth0)"}},
        BoxCase{"iwldvm drives it: the reload of iwlmvm does not touch it",
                adapter("wlan0", "iwlwifi", 3) + iwlwifi_holders({"iwldvm"}),
                {up("wlan0")},
                {"connected now: wlan0", "untouched by a reload: wlan0 (driver iwlwifi)",
                 "reload: wlan0 (iwlwifi): not reloaded: iwldvm drives it, and the repair reloads "
                 "iwlmvm"},
                {}},
        BoxCase{"iwlmvm and iwldvm both loaded: unknown",
                adapter("wlan0", "iwlwifi", 3) + iwlwifi_holders({"iwldvm", "iwlmvm"}),
                {up("wlan0")},
                {"connected now: wlan0", "untouched by a reload: wlan0 (driver iwlwifi)",
                 "reload: wlan0 (iwlwifi): unknown: iwlwifi has iwlmvm and iwldvm loaded (or "
                 "neither), and sysfs does not say which one drives it"},
                {}},
        BoxCase{"allow-hotplug 11 source levels deep",
                kEth0 + hotplug_at_depth(11),
                {up("eth0")},
                {"connected now: eth0",
                 "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug", kIfupdownCarrier},
                {}},
        BoxCase{"allow-hotplug deeper than the bound: the cut is said, no advice",
                kEth0 + hotplug_at_depth(kMaxSourceDepth + 1),
                {up("eth0")},
                {"connected now: eth0", kIfupdownUnknown},
                {cut_warning()}},
        BoxCase{"a symbolic link loop as /etc/network/interfaces: said, no advice",
                kEth0 + Tree{{kMain, "-> interfaces"}},
                {up("eth0")},
                {"connected now: eth0", kIfupdownUnknown},
                {kWarning +
                 "/etc/network/interfaces: cannot be read: Too many levels of symbolic links"}},
        BoxCase{"/dev/zero as /etc/network/interfaces: said, no advice",
                kEth0 + Tree{{kMain, "-> /dev/zero"}},
                {up("eth0")},
                {"connected now: eth0", kIfupdownUnknown},
                {kWarning + "/etc/network/interfaces: not a regular file"}},
        BoxCase{"a sourced file over 1 MiB: named, no advice",
                kEth0 + Tree{{kMain, "source big\n"}, {"etc/network/big", "|sparse 8589934592"}},
                {up("eth0")},
                {"connected now: eth0", kIfupdownUnknown},
                {kWarning + "/etc/network/big: larger than 1 MiB (8589934592 bytes), not read"}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return test_name(info.param.label); });

// Whether a pulled cable is seen: the stack's settings that take every
// address away with the carrier, and those that keep them.
const std::string kNetworkdReload = "reload: eth0 (e1000e): brought back by systemd-networkd";
// The start of the ifupdown rows in this table, where only the carrier line is meant to vary.
const std::string kIfupdownReload = "reload: eth0 (e1000e): brought back by ifupdown allow-hotplug";
// The address is static so that the default pause of 10000 draws no warning; with DHCP each of
// these rows would also need ifupdown_dhcp_warning. The ens5 row does use DHCP and expects it.
const Tree kIfupdownStatic = {
    {kMain, "allow-hotplug eth0\niface eth0 inet static\n  address 10.0.0.2/24\n"}};
// Once ifplugd watches the adapter the reason names ifplugd and no longer ifupdown, because it is
// ifplugd that takes the interface down.
const std::string kIfplugdSeen =
    "carrier loss: eth0: seen (ifplugd takes it down with the carrier)";

// The settings land at the end of the [Network] section, so each must end with a newline and
// belong to that section. The address is static to show that a lost carrier is judged by these
// settings and not by DHCP.
Tree networkd_static(const std::string& settings) {
  return {{kLink, kLinkState}, {kNetwork, "[Network]\nAddress=10.0.0.2/24\n" + settings}};
}

// Writes the defaults file in both cases and lets only the boot link differ, so the disabled row
// shows that INTERFACES= by itself changes nothing.
Tree ifplugd(const std::string& defaults, bool enabled) {
  Tree tree = {{"etc/default/ifplugd", defaults}, {"etc/init.d/ifplugd", "#!/bin/sh\n"}};
  // An "S" link in a runlevel directory starts the service and a "K" link stops it. The relative
  // target does resolve here, from etc/rc3.d to the script that was added just above.
  tree.push_back(
      {"etc/rc3.d/" + std::string(enabled ? "S01ifplugd" : "K01ifplugd"), "-> ../init.d/ifplugd"});
  return tree;
}

// For networkd, LinkLocalAddressing=no is what makes a loss visible, from the main file or from a
// drop-in, and "false" counts as "no". IgnoreCarrierLoss=yes or ConfigureWithoutCarrier=yes
// overrides that, and the line names the setting. For ifplugd the last INTERFACES= counts, with
// double, single or no quotes; "auto" and "all" cover eth* and wlan*, so ens5 stays uncovered and
// has to be named.
INSTANTIATE_TEST_SUITE_P(
    CarrierLoss, CheckerLines,
    ::testing::Values(
        BoxCase{"networkd without a link-local address: seen",
                kEth0 + networkd_static("LinkLocalAddressing=no\n"),
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload,
                 "carrier loss: eth0: seen (systemd-networkd takes its addresses away: "
                 "LinkLocalAddressing=no)"},
                {}},
        BoxCase{"networkd: LinkLocalAddressing=no from a drop-in",
                kEth0 + Tree{{kLink, kLinkState + "NETWORK_FILE_DROPINS=\"/etc/systemd/network/"
                                                  "50-wired.network.d/carrier.conf\"\n"},
                             {kNetwork, "[Network]\nAddress=10.0.0.2/24\n"},
                             {"etc/systemd/network/50-wired.network.d/carrier.conf",
                              "[Network]\nLinkLocalAddressing=false\n"}},
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload,
                 "carrier loss: eth0: seen (systemd-networkd takes its addresses away: "
                 "LinkLocalAddressing=no)"},
                {}},
        BoxCase{"networkd: LinkLocalAddressing=no from a drop-in the state does not list",
                kEth0 + Tree{{kLink, kLinkState},
                             {kNetwork, "[Network]\nAddress=10.0.0.2/24\n"},
                             {"etc/systemd/network/50-wired.network.d/carrier.conf",
                              "[Network]\nLinkLocalAddressing=no\n"}},
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload,
                 "carrier loss: eth0: seen (systemd-networkd takes its addresses away: "
                 "LinkLocalAddressing=no)"},
                {}},
        BoxCase{"networkd: IPv4 link-local only still counts as a kept address",
                kEth0 + networkd_static("LinkLocalAddressing=ipv4\n"),
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload, kNetworkdCarrier},
                {}},
        BoxCase{"networkd told to keep its addresses without a carrier",
                kEth0 + networkd_static("LinkLocalAddressing=no\nIgnoreCarrierLoss=yes\n"),
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload,
                 "carrier loss: eth0: not seen (systemd-networkd keeps its addresses without a "
                 "carrier: IgnoreCarrierLoss=yes)"},
                {}},
        BoxCase{"networkd configuring without a carrier",
                kEth0 + networkd_static("LinkLocalAddressing=no\nConfigureWithoutCarrier=yes\n"),
                {up("eth0")},
                {"connected now: eth0", kNetworkdReload,
                 "carrier loss: eth0: not seen (systemd-networkd keeps its addresses without a "
                 "carrier: ConfigureWithoutCarrier=yes)"},
                {}},
        BoxCase{
            "ifupdown with ifplugd watching the adapter: seen",
            kEth0 + kIfupdownStatic +
                ifplugd("INTERFACES=\"\"\nINTERFACES=\"eth0\"\nHOTPLUG_INTERFACES=\"\"\n", true),
            {up("eth0")},
            {"connected now: eth0", kIfupdownReload, kIfplugdSeen},
            {}},
        BoxCase{"ifupdown with ifplugd on every interface",
                kEth0 + kIfupdownStatic + ifplugd("INTERFACES=auto\n", true),
                {up("eth0")},
                {"connected now: eth0", kIfupdownReload, kIfplugdSeen},
                {}},
        BoxCase{
            "ifplugd's \"all\" takes eth* and wlan* only, not ens5",
            adapter("ens5", "e1000e", 2) +
                Tree{{kMain, "allow-hotplug ens5\niface ens5 inet dhcp\n"}} +
                ifplugd("INTERFACES=\"all\"\n", true),
            {up("ens5")},
            {"connected now: ens5", "reload: ens5 (e1000e): brought back by ifupdown allow-hotplug",
             "carrier loss: ens5: not seen (ifupdown keeps its addresses; ifplugd makes it "
             "seen: INTERFACES=\"ens5\" in /etc/default/ifplugd, systemctl enable ifplugd)"},
            {ifupdown_dhcp_warning("ens5", 5000)},
            5000},
        BoxCase{"ifplugd set up for the adapter but not started at boot",
                kEth0 + kIfupdownStatic + ifplugd("INTERFACES=\"eth0\"\n", false),
                {up("eth0")},
                {"connected now: eth0", kIfupdownReload, kIfupdownCarrier},
                {}},
        BoxCase{"ifplugd on another interface only",
                kEth0 + kIfupdownStatic + ifplugd("INTERFACES='eth1'\n", true),
                {up("eth0")},
                {"connected now: eth0", kIfupdownReload, kIfupdownCarrier},
                {}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return test_name(info.param.label); });

// Wi-Fi boxes as the VM's guests had them (tests/vm/guest/wifi prints these
// files): wlan0 on iwlmvm under systemd-networkd with DHCP. networkd
// associates nothing itself: a supplicant must take the new adapter. A
// running one does (it outlives the old adapter and takes the new one of the
// same name); one enabled runs after every boot.
const Tree kWlan0 = adapter("wlan0", "iwlwifi", 3) + iwlwifi_holders({"iwlmvm"});
// As the guest had it, connected (its lease's path and DUID left out).
const char* const kWifiLinkState =
    "# This is private data. Do not parse.\nADMIN_STATE=configured\nOPER_STATE=routable\n"
    "CARRIER_STATE=carrier\nADDRESS_STATE=routable\nIPV4_ADDRESS_STATE=routable\n"
    "IPV6_ADDRESS_STATE=degraded\nONLINE_STATE=online\nREQUIRED_FOR_ONLINE=yes\n"
    "REQUIRED_OPER_STATE_FOR_ONLINE=degraded\nREQUIRED_FAMILY_FOR_ONLINE=any\n"
    "ACTIVATION_POLICY=up\nNETWORK_FILE=/etc/systemd/network/50-wlan0.network\nDNS=\nNTP=\n"
    "SIP=\nDOMAINS=\nROUTE_DOMAINS=\nLLMNR=yes\nMDNS=no\n";
// The same after the reload with no supplicant: nothing associated it.
const char* const kWifiLinkStateOff =
    "# This is private data. Do not parse.\nADMIN_STATE=configured\nOPER_STATE=off\n"
    "CARRIER_STATE=off\nADDRESS_STATE=off\nIPV4_ADDRESS_STATE=off\nIPV6_ADDRESS_STATE=off\n"
    "ONLINE_STATE=offline\nREQUIRED_FOR_ONLINE=yes\nREQUIRED_OPER_STATE_FOR_ONLINE=degraded\n"
    "REQUIRED_FAMILY_FOR_ONLINE=any\nACTIVATION_POLICY=up\n"
    "NETWORK_FILE=/etc/systemd/network/50-wlan0.network\nDNS=\nNTP=\nSIP=\nDOMAINS=\n"
    "ROUTE_DOMAINS=\nLLMNR=yes\nMDNS=no\n";
// NetworkManager's state of the connected station: the uuid it made for a
// profile whose file has none.
const char* const kWifiNmDevice =
    "[device]\nmanaged=true\nconnection-uuid=07b10837-7efd-3edd-959c-2d40bc971679\n"
    "route-metric-default-effective=600\nnext-server=10.0.3.1\n\n[dhcp4]\n"
    "dhcp4.broadcast_address=10.0.3.255\ndhcp4.dhcp_client_identifier=01:02:00:00:00:01:00\n"
    "dhcp4.dhcp_lease_time=3600\ndhcp4.dhcp_server_identifier=10.0.3.1\n"
    "dhcp4.expiry=1797564722\ndhcp4.host_name=orvelta-vm\ndhcp4.ip_address=10.0.3.15\n"
    "dhcp4.next_server=10.0.3.1\ndhcp4.routers=10.0.3.1\ndhcp4.subnet_mask=255.255.255.0\n";
// Has no uuid line although the device's state gives one, so the two cannot be joined by comparing
// text. The row still expects the profile to be found and NetworkManager to bring wlan0 back, not
// an "unknown".
const char* const kWifiNmProfile =
    "[connection]\nid=wifi\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\nmode=infrastructure\n"
    "ssid=orvelta-vm\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=orvelta-vm-passphrase\n\n"
    "[ipv4]\nmethod=auto\n";
// The wpa lines are options inside the stanza and must not disturb the reading of it: wlan0 still
// counts as hotplug and by DHCP. With this file no enabled supplicant unit is asked for, since
// ifupdown starts one itself.
const char* const kWifiHotplug =
    "auto lo\niface lo inet loopback\nallow-hotplug wlan0\niface wlan0 inet dhcp\n"
    "  wpa-ssid orvelta-vm\n  wpa-psk orvelta-vm-passphrase\n";
// The same as the hotplug file but for the one word, so the differing verdicts of the two rows
// come from "auto" alone.
const char* const kWifiAuto =
    "auto lo\niface lo inet loopback\nauto wlan0\niface wlan0 inet dhcp\n"
    "  wpa-ssid orvelta-vm\n  wpa-psk orvelta-vm-passphrase\n";
// Index 3 goes with kWlan0. The [Match] is by exact name, which is harmless with wpa_supplicant
// but fails with iwd, so rows that want another match add a second copy of this .network file to
// the right of this tree.
const Tree kWifiNetworkd = {
    {"run/systemd/netif/links/3", kWifiLinkState},
    {"etc/systemd/network/50-wlan0.network", "[Match]\nName=wlan0\n\n[Network]\nDHCP=ipv4\n"}};
// The interface's name is part of the unit's file name, and that is how the supplicant is tied to
// the adapter: a row with @wlan1 in its place must come out as "no supplicant" for wlan0.
const char* const kWpaWanted =
    "etc/systemd/system/multi-user.target.wants/wpa_supplicant@wlan0.service";
// The target is absolute and so points out of the scratch tree. What counts as enabled is the
// link's presence and name in a .wants directory, except that a unit masked by a link to /dev/null
// is not counted.
const char* const kWpaUnit = "-> /lib/systemd/system/wpa_supplicant@.service";
// Carries no interface name, unlike wpa_supplicant's unit, so it counts for any Wi-Fi adapter.
// Whether the interface then keeps its name depends on etc/iwd/main.conf, which is not part of
// this tree, so rows get the renaming behavior unless they add it.
const Tree kIwd = {{"etc/systemd/system/multi-user.target.wants/iwd.service",
                    "-> /lib/systemd/system/iwd.service"}};
// Shared by the rows where a supplicant is enabled and the .network file will still match after
// the reload; both conditions are needed.
const std::string kWifiNetworkdLine = "reload: wlan0 (iwlwifi): brought back by systemd-networkd";
// The Wi-Fi wording: unlike kNetworkdCarrier it does not suggest LinkLocalAddressing=no. It is
// also expected in the rows where the adapter is not brought back, because it describes networkd's
// settings and not the reload.
const std::string kWifiNetworkdCarrier =
    "carrier loss: wlan0: not seen (systemd-networkd keeps its fe80:: address, drops the others)";

// networkd has the adapter and its .network file is right, so the advice is about the supplicant
// alone. The name goes into the unit and into the configuration file's name, both of which
// wpa_supplicant's per-interface service depends on.
std::string no_supplicant(const std::string& name) {
  return kWarning + name + kNothing +
         "systemd-networkd configures it but associates it with no Wi-Fi network, and no "
         "supplicant is enabled for it; enable one (systemctl enable wpa_supplicant@" +
         name + ".service, with /etc/wpa_supplicant/wpa_supplicant-" + name +
         ".conf, or iwd.service)";
}

// The Wi-Fi floor of 20000 for networkd and NetworkManager. It does not depend on DHCP: the row
// with a static address and a pause of 10000 expects it too, since association alone takes the
// time. 19999 draws it, 20000 does not.
std::string wifi_warning(std::uint64_t sleeptime) {
  return kWarning + "wlan0 is a Wi-Fi adapter and sleeptime " + std::to_string(sleeptime) +
         " ms is below 20000 ms: after a reload its supplicant scans and associates again before "
         "any address comes, and a shorter pause can unload the adapter again in the middle of "
         "it, so every cycle can fail";
}

// ifupdown's own Wi-Fi floor of 40000, as it has to take the old interface down before it starts
// anew. The row at 30000 shows that a pause long enough for ifupdown's DHCP on a wired adapter is
// still too short here.
std::string ifupdown_wifi_warning(std::uint64_t sleeptime) {
  return kWarning + "wlan0 is a Wi-Fi adapter and sleeptime " + std::to_string(sleeptime) +
         " ms is below 40000 ms: after a reload ifupdown first takes the old interface down, "
         "then starts a new supplicant, which scans and associates again before any address "
         "comes, and a shorter pause can unload the adapter again in the middle of it, so every "
         "cycle can fail";
}

// networkd rows turn on two questions: is a supplicant enabled and not masked, in /etc or /run,
// and will the .network file match the interface that comes back. iwd fails the second when the
// match is by the exact name, and passes with Type=wlan, "wlan*" or UseDefaultInterface=true. The
// pause is 20000 unless the row is about it, so no Wi-Fi warning mixes in. The last row sleeps
// 30000, below ifupdown's 40000, yet expects only the "not brought back" warning.
INSTANTIATE_TEST_SUITE_P(
    WiFi, CheckerLines,
    ::testing::Values(
        BoxCase{"systemd-networkd with wpa_supplicant@wlan0 enabled",
                kWlan0 + kWifiNetworkd + Tree{{kWpaWanted, kWpaUnit}},
                {loopback(), up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {},
                20000},
        BoxCase{"systemd-networkd matching by type, iwd enabled",
                kWlan0 + kWifiNetworkd + kIwd +
                    Tree{{"etc/systemd/network/50-wlan0.network",
                          "[Match]\nType=wlan\n\n[Network]\nDHCP=ipv4\n"}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {},
                20000},
        BoxCase{"systemd-networkd matching by a name glob, iwd enabled",
                kWlan0 + kWifiNetworkd + kIwd +
                    Tree{{"etc/systemd/network/50-wlan0.network",
                          "[Match]\nName=wlan*\n\n[Network]\nDHCP=ipv4\n"}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {},
                20000},
        BoxCase{"systemd-networkd matching by name, iwd enabled: iwd renames it",
                kWlan0 + kWifiNetworkd + kIwd,
                {up("wlan0")},
                {"connected now: wlan0", "reload: wlan0 (iwlwifi): not brought back",
                 kWifiNetworkdCarrier},
                {kWarning + "wlan0" + kNothing +
                 "iwd makes the new adapter's interface anew, named after the radio (no longer "
                 "wlan0), and /etc/systemd/network/50-wlan0.network matches it by name only; "
                 "match it by type (Type=wlan) or by address (MACAddress=) instead"},
                20000},
        BoxCase{"systemd-networkd matching by name, iwd keeping the kernel's interface",
                kWlan0 + kWifiNetworkd + kIwd +
                    Tree{{"etc/iwd/main.conf", "[General]\nUseDefaultInterface=true\n"}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {},
                20000},
        BoxCase{"systemd-networkd with the supplicant enabled for this boot only (/run)",
                kWlan0 + kWifiNetworkd +
                    Tree{{"run/systemd/system/multi-user.target.wants/wpa_supplicant@wlan0.service",
                          kWpaUnit}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {},
                20000},
        BoxCase{"systemd-networkd, no supplicant: every repair fails",
                kWlan0 + kWifiNetworkd + Tree{{"run/systemd/netif/links/3", kWifiLinkStateOff}} +
                    Tree{{"etc/systemd/system/multi-user.target.wants/", ""}},
                {loopback(), down("wlan0")},
                {"connected now: none", "reload: wlan0 (iwlwifi): not brought back",
                 kWifiNetworkdCarrier},
                {no_supplicant("wlan0")},
                20000},
        BoxCase{"systemd-networkd, the supplicant enabled but masked for this boot",
                kWlan0 + kWifiNetworkd +
                    Tree{{kWpaWanted, kWpaUnit},
                         {"run/systemd/system/wpa_supplicant@wlan0.service", "-> /dev/null"}},
                {loopback(), down("wlan0")},
                {"connected now: none", "reload: wlan0 (iwlwifi): not brought back",
                 kWifiNetworkdCarrier},
                {no_supplicant("wlan0")},
                20000},
        BoxCase{"systemd-networkd, the supplicant enabled for another interface only",
                kWlan0 + kWifiNetworkd +
                    Tree{{"etc/systemd/system/multi-user.target.wants/"
                          "wpa_supplicant@wlan1.service",
                          kWpaUnit}},
                {up("wlan0")},
                {"connected now: wlan0", "reload: wlan0 (iwlwifi): not brought back",
                 kWifiNetworkdCarrier},
                {no_supplicant("wlan0")},
                20000},
        BoxCase{"a wired adapter under systemd-networkd needs no supplicant",
                kEth0 + kNetworkdDhcp,
                {up("eth0")},
                {"connected now: eth0", "reload: eth0 (e1000e): brought back by systemd-networkd",
                 kNetworkdCarrier},
                {}},
        BoxCase{"sleeptime 19999 with Wi-Fi: association and lease need 20000",
                kWlan0 + kWifiNetworkd + Tree{{kWpaWanted, kWpaUnit}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {wifi_warning(19999)},
                19999},
        BoxCase{"sleeptime 10000 with Wi-Fi on a static address: association alone",
                kWlan0 + kWifiNetworkd +
                    Tree{{"etc/systemd/network/50-wlan0.network",
                          "[Match]\nName=wlan0\n\n[Network]\nAddress=10.0.3.15/24\n"},
                         {kWpaWanted, kWpaUnit}},
                {up("wlan0")},
                {"connected now: wlan0", kWifiNetworkdLine, kWifiNetworkdCarrier},
                {wifi_warning(10000)},
                10000},
        BoxCase{"NetworkManager's Wi-Fi profile, sleeptime 10000",
                kWlan0 + Tree{{"run/NetworkManager/devices/3", kWifiNmDevice},
                              {"etc/NetworkManager/system-connections/wifi.nmconnection",
                               kWifiNmProfile}},
                {up("wlan0")},
                {"connected now: wlan0", "reload: wlan0 (iwlwifi): brought back by NetworkManager",
                 "carrier loss: wlan0: seen (NetworkManager takes its addresses away)"},
                {wifi_warning(10000)},
                10000},
        BoxCase{"ifupdown allow-hotplug with wpa-psk and DHCP, sleeptime 30000: Wi-Fi's 40000",
                kWlan0 + Tree{{kMain, kWifiHotplug}},
                {up("wlan0")},
                {"connected now: wlan0",
                 "reload: wlan0 (iwlwifi): brought back by ifupdown allow-hotplug",
                 "carrier loss: wlan0: not seen (ifupdown keeps its addresses)"},
                {ifupdown_wifi_warning(30000)},
                30000},
        BoxCase{"ifupdown allow-hotplug with wpa-psk and DHCP, sleeptime 40000",
                kWlan0 + Tree{{kMain, kWifiHotplug}},
                {up("wlan0")},
                {"connected now: wlan0",
                 "reload: wlan0 (iwlwifi): brought back by ifupdown allow-hotplug",
                 "carrier loss: wlan0: not seen (ifupdown keeps its addresses)"},
                {},
                40000},
        BoxCase{"ifupdown with auto alone, as ifup left it: every repair fails",
                kWlan0 + Tree{{kMain, kWifiAuto}, {"run/network/ifstate.wlan0", "wlan0\n"}},
                {down("wlan0")},
                {"connected now: none", "reload: wlan0 (iwlwifi): not brought back",
                 "carrier loss: wlan0: not seen (ifupdown keeps its addresses)"},
                {kWarning + "wlan0" + kNothing +
                 "add \"allow-hotplug wlan0\" to /etc/network/interfaces, then reboot or run "
                 "\"ifdown wlan0; ifup wlan0\" (the edit alone changes nothing until then: "
                 "ifupdown still counts the old interface as configured)"},
                30000}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return test_name(info.param.label); });

// What else a pass counts as connected: a bridge, a tunnel, anything no
// reload takes down keeps the pass from seeing the adapters go.
INSTANTIATE_TEST_SUITE_P(
    WhatThePassSees, CheckerLines,
    ::testing::Values(
        BoxCase{"a docker0 bridge with its address, the adapter down",
                kEth0 + kNetworkdDhcp + virtual_link("docker0", "bridge") +
                    Tree{{"sys/class/net/docker0/bridge/", ""}},
                {loopback(), down("eth0"), up("docker0")},
                {"connected now: docker0", "untouched by a reload: docker0 (bridge)",
                 "reload: eth0 (e1000e): brought back by systemd-networkd", kNetworkdCarrier},
                {masked("docker0 (bridge)", "eth0")}},
        BoxCase{
            "a VLAN on the adapter goes with it; a WireGuard link, a tun and a veth do not",
            kEth0 + kNmDhcp + adapter("eth1", "r8125", 4) +
                Tree{{"run/NetworkManager/devices/4", kNotActive}} +
                virtual_link("eth0.10", "vlan") +
                Tree{{"sys/class/net/eth0.10/lower_eth0", "-> ../eth0"}} +
                virtual_link("wg0", "wireguard") + virtual_link("tun0", "") +
                Tree{{"sys/class/net/tun0/tun_flags", "0x1001\n"}} + virtual_link("veth0", ""),
            {loopback(), up("eth0"), up("eth0.10"), up("wg0"), up("tun0"), up("veth0"),
             up("tun_vpn_orvelta0")},
            {"connected now: eth0 eth0.10 wg0 tun0 veth0",
             "untouched by a reload: wg0 (wireguard), tun0 (tun) and veth0 (virtual)",
             "reload: eth0 (e1000e): brought back by NetworkManager", kNmCarrier,
             "reload: eth1 (r8125): brought back by NetworkManager",
             "carrier loss: eth1: seen (NetworkManager takes its addresses away)"},
            {kWarning +
             "wg0 (wireguard), tun0 (tun) and veth0 (virtual) count as connected and no "
             "reload takes them down: while one is up with an address, a pass never sees "
             "eth0 and eth1 lost and never repairs; take it down or its address away when it is "
             "not needed, or give it a name holding vpn_orvelta (a pass skips those)"}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return test_name(info.param.label); });

}  // namespace
}  // namespace orvelta
