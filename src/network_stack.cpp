#include "network_stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <utility>

#include "drivers.h"
#include "sys_util.h"

namespace orvelta {
namespace {

// `path` (absolute, as the running system names it) below `root`.
std::string under(const std::string& root, const std::string& path) {
  if (root.empty() || root == "/")
    return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// The whole of a regular file; false for anything else. O_NONBLOCK: a FIFO
// in its place would otherwise hold the open.
bool read_regular(const std::string& path, std::string& text) {
  Fd fd;
  struct stat status {};
  if (open_with_status(path, O_RDONLY | O_NONBLOCK, 0, fd, status) != 0 || !S_ISREG(status.st_mode))
    return false;
  return read_all(fd.get(), text) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { (void)::closedir(dir); }
};

// The names in a directory but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> list_names(const std::string& path) {
  std::vector<std::string> names;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return names;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    (void)::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at]))
      ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at]))
      ++at;
    if (at > start)
      words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// A boolean as systemd and GLib key files write it; `fallback` for anything else.
bool boolean(std::string_view value, bool fallback) {
  const std::string word = lower(trim(value));
  if (word == "true" || word == "yes" || word == "1" || word == "on")
    return true;
  if (word == "false" || word == "no" || word == "0" || word == "off")
    return false;
  return fallback;
}

// "section.key" -> value of an ini-style file (systemd's and GLib's key
// files): the last assignment wins, "#" and ";" lines are comments.
using KeyFile = std::map<std::string, std::string>;

void add_key_file(std::string_view text, KeyFile& keys) {
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    keys[section + "." + std::string(trim(line.substr(0, equals)))] = trim(line.substr(equals + 1));
  }
}

std::string value_of(const KeyFile& keys, const std::string& key) {
  const auto found = keys.find(key);
  return found == keys.end() ? std::string() : found->second;
}

// Host paths that `pattern` (absolute) matches below `root`, sorted. The
// root is escaped, so only the pattern's own wildcards count.
std::vector<std::string> glob_paths(const std::string& root, const std::string& pattern) {
  const std::string prefix = under(root, "");
  std::string escaped;
  for (const char c : prefix) {
    if (c == '*' || c == '?' || c == '[' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  std::vector<std::string> paths;
  glob_t found{};
  if (::glob((escaped + pattern).c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i)
      paths.emplace_back(std::string_view(found.gl_pathv[i]).substr(prefix.size()));
  }
  ::globfree(&found);
  return paths;
}

// A file name source-directory takes (run-parts' rule): letters, digits, "_" and "-".
bool sourced_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// The lines of /etc/network/interfaces as ifupdown reads them: a line whose
// first word starts with "#" is a comment, a "\" at the very end joins the
// next line.
std::vector<std::string> ifupdown_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string joined;
  bool continuing = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!continuing && trim(line).starts_with('#'))
      continue;
    continuing = !line.empty() && line.back() == '\\';
    if (continuing)
      line.remove_suffix(1);
    joined += line;
    if (!continuing)
      lines.push_back(std::exchange(joined, std::string()));
  }
  if (!joined.empty())
    lines.push_back(joined);
  return lines;
}

void read_interfaces_file(const std::string& root, const std::string& file, int depth,
                          std::set<std::string>& seen, Ifupdown& result);

// A "source" or "source-directory" line of `file`: its pattern, relative to
// the file's directory unless absolute.
void read_sourced(const std::string& root, const std::string& file, bool directory,
                  const std::string& pattern, int depth, std::set<std::string>& seen,
                  Ifupdown& result) {
  const std::string absolute =
      pattern.starts_with('/') ? pattern : join_path(parent_directory(file), pattern);
  for (const std::string& path : glob_paths(root, absolute)) {
    if (!directory) {
      read_interfaces_file(root, path, depth + 1, seen, result);
      continue;
    }
    for (const std::string& name : list_names(under(root, path))) {
      if (sourced_name(name))
        read_interfaces_file(root, join_path(path, name), depth + 1, seen, result);
    }
  }
}

void read_interfaces_file(const std::string& root, const std::string& file, int depth,
                          std::set<std::string>& seen, Ifupdown& result) {
  if (depth > kMaxSourceDepth) {
    result.cut_short = true;
    return;
  }
  // A file sourced again (a loop, or twice) adds nothing new.
  std::string text;
  if (seen.contains(file) || !read_regular(under(root, file), text))
    return;
  seen.insert(file);
  result.files.push_back(file);
  for (const std::string& line : ifupdown_lines(text)) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty())
      continue;
    const std::string& keyword = words.front();
    if (keyword == "source" || keyword == "source-directory") {
      const std::string pattern(trim(trim(line).substr(keyword.size())));
      if (!pattern.empty())
        read_sourced(root, file, keyword == "source-directory", pattern, depth, seen, result);
    } else if (keyword == "auto" || keyword == "allow-auto") {
      result.automatic.insert(words.begin() + 1, words.end());
    } else if (keyword == "allow-hotplug") {
      result.hotplug.insert(words.begin() + 1, words.end());
    } else if (keyword == "iface" && words.size() >= 2) {
      const bool dhcp = words.size() >= 4 && words[3] == "dhcp";
      auto [stanza, added] = result.ifaces.emplace(words[1], dhcp);
      if (!added)
        stanza->second = stanza->second || dhcp;
    }
  }
}

// One NetworkManager keyfile profile, as far as a reload needs it.
struct NmProfile {
  std::string name;  // its id, else its file name
  std::string uuid;
  std::string type;
  std::string interface_name;
  bool autoconnect = true;
  bool dhcp = false;
};

std::vector<NmProfile> read_nm_profiles(const std::string& root) {
  std::vector<NmProfile> profiles;
  for (const char* directory :
       {"/etc/NetworkManager/system-connections", "/run/NetworkManager/system-connections",
        "/usr/lib/NetworkManager/system-connections"}) {
    const std::string path = under(root, directory);
    for (const std::string& name : list_names(path)) {
      // Editors' and NetworkManager's own side files.
      if (name.starts_with('.') || name.ends_with('~') || name.ends_with(".nmmeta"))
        continue;
      std::string text;
      if (!read_regular(join_path(path, name), text))
        continue;
      KeyFile keys;
      add_key_file(text, keys);
      NmProfile profile;
      profile.name = value_of(keys, "connection.id");
      if (profile.name.empty())
        profile.name = name;
      profile.uuid = value_of(keys, "connection.uuid");
      profile.type = value_of(keys, "connection.type");
      profile.interface_name = value_of(keys, "connection.interface-name");
      profile.autoconnect = boolean(value_of(keys, "connection.autoconnect"), true);
      // Without a method, NetworkManager takes IPv4 by DHCP.
      const std::string ipv4 = value_of(keys, "ipv4.method");
      profile.dhcp = ipv4.empty() || ipv4 == "auto" || value_of(keys, "ipv6.method") == "dhcp";
      profiles.push_back(std::move(profile));
    }
  }
  return profiles;
}

bool fits_device(const NmProfile& profile, const Adapter& adapter) {
  const bool wireless = adapter.driver == "iwlwifi";
  const bool type_fits = wireless ? profile.type == "wifi" || profile.type == "802-11-wireless"
                                  : profile.type == "ethernet" || profile.type == "802-3-ethernet";
  return type_fits && (profile.interface_name.empty() || profile.interface_name == adapter.name);
}

NmDevice from_profile(const NmProfile& profile) {
  NmDevice device;
  device.managed = true;
  device.profile = profile.name;
  device.autoconnect = profile.autoconnect;
  device.dhcp = profile.dhcp;
  return device;
}

}  // namespace

std::vector<Adapter> list_reloaded_adapters(const std::string& root) {
  std::vector<Adapter> adapters;
  const std::string net = under(root, "/sys/class/net");
  for (const std::string& name : list_names(net)) {
    const std::string link = join_path(join_path(net, name), "device/driver");
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
      continue;
    std::string_view driver(target.data(), static_cast<std::size_t>(length));
    driver = driver.substr(driver.rfind('/') + 1);
    if (reloaded_module(driver).empty())
      continue;
    Adapter adapter{name, std::string(driver), 0};
    std::string index;
    if (read_regular(join_path(join_path(net, name), "ifindex"), index)) {
      const std::string_view digits = trim(index);
      int value = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error == std::errc() && end == digits.data() + digits.size() && value > 0)
        adapter.ifindex = value;
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

NetworkdLink read_networkd_link(const std::string& root, int ifindex) {
  NetworkdLink link;
  std::string state;
  if (ifindex <= 0 ||
      !read_regular(under(root, "/run/systemd/netif/links/" + std::to_string(ifindex)), state))
    return link;
  KeyFile keys;
  add_key_file(state, keys);
  link.network_file = value_of(keys, ".NETWORK_FILE");
  link.managed = !link.network_file.empty();
  if (!link.managed)
    return link;
  // The file, then its drop-ins in the order networkd applied them.
  KeyFile network;
  std::string text;
  if (read_regular(under(root, link.network_file), text))
    add_key_file(text, network);
  std::string dropins = value_of(keys, ".NETWORK_FILE_DROPINS");
  if (dropins.size() >= 2 && dropins.front() == '"' && dropins.back() == '"')
    dropins = dropins.substr(1, dropins.size() - 2);
  for (const std::string& dropin : words_of(dropins)) {
    text.clear();
    if (read_regular(under(root, dropin), text))
      add_key_file(text, network);
  }
  const std::string dhcp = lower(value_of(network, "Network.DHCP"));
  link.dhcp = dhcp == "ipv4" || dhcp == "ipv6" || dhcp == "both" || boolean(dhcp, false);
  return link;
}

NmDevice read_nm_device(const std::string& root, const Adapter& adapter) {
  std::string state;
  if (adapter.ifindex <= 0 ||
      !read_regular(under(root, "/run/NetworkManager/devices/" + std::to_string(adapter.ifindex)),
                    state))
    return {};
  KeyFile keys;
  add_key_file(state, keys);
  if (!boolean(value_of(keys, "device.managed"), false))
    return {};
  const std::vector<NmProfile> profiles = read_nm_profiles(root);
  // The profile active now, when it connects by itself; else any that would
  // connect the new device by itself.
  const std::string uuid = value_of(keys, "device.connection-uuid");
  const auto active = std::find_if(profiles.begin(), profiles.end(), [&](const NmProfile& p) {
    return !uuid.empty() && p.uuid == uuid;
  });
  if (active != profiles.end() && active->autoconnect)
    return from_profile(*active);
  const auto other = std::find_if(profiles.begin(), profiles.end(), [&](const NmProfile& p) {
    return p.autoconnect && fits_device(p, adapter);
  });
  if (other != profiles.end())
    return from_profile(*other);
  if (active != profiles.end())
    return from_profile(*active);
  NmDevice device;
  device.managed = true;
  return device;
}

Ifupdown read_ifupdown(const std::string& root) {
  Ifupdown result;
  std::set<std::string> seen;
  read_interfaces_file(root, "/etc/network/interfaces", 0, seen, result);
  return result;
}

ReloadVerdict decide_reload(const Adapter& adapter, const NetworkdLink& networkd,
                            const NmDevice& nm, const Ifupdown& ifupdown) {
  ReloadVerdict verdict;
  verdict.adapter = adapter;
  if (networkd.managed) {
    verdict.by = BroughtBackBy::Networkd;
    verdict.dhcp = networkd.dhcp;
  } else if (nm.managed && nm.autoconnect) {
    verdict.by = BroughtBackBy::NetworkManager;
    verdict.dhcp = nm.dhcp;
  } else if (ifupdown.hotplug.contains(adapter.name)) {
    verdict.by = BroughtBackBy::IfupdownHotplug;
    const auto stanza = ifupdown.ifaces.find(adapter.name);
    verdict.dhcp = stanza != ifupdown.ifaces.end() && stanza->second;
  } else if (nm.managed) {
    verdict.idle_nm_profile = nm.profile;
  }
  return verdict;
}

std::vector<ReloadVerdict> reload_verdicts(const std::string& root) {
  std::vector<ReloadVerdict> verdicts;
  const std::vector<Adapter> adapters = list_reloaded_adapters(root);
  if (adapters.empty())
    return verdicts;
  const Ifupdown ifupdown = read_ifupdown(root);
  for (const Adapter& adapter : adapters) {
    verdicts.push_back(decide_reload(adapter, read_networkd_link(root, adapter.ifindex),
                                     read_nm_device(root, adapter), ifupdown));
  }
  return verdicts;
}

namespace {

std::string verdict_line(const ReloadVerdict& verdict) {
  const char* by = "not brought back";
  switch (verdict.by) {
    case BroughtBackBy::Networkd:
      by = "brought back by systemd-networkd";
      break;
    case BroughtBackBy::NetworkManager:
      by = "brought back by NetworkManager";
      break;
    case BroughtBackBy::IfupdownHotplug:
      by = "brought back by ifupdown allow-hotplug";
      break;
    case BroughtBackBy::Nothing:
      break;
  }
  return "reload: " + verdict.adapter.name + " (" + verdict.adapter.driver + "): " + by;
}

std::string not_brought_back(const std::string& path, const ReloadVerdict& verdict) {
  const std::string& name = verdict.adapter.name;
  std::string fix;
  if (!verdict.idle_nm_profile.empty()) {
    const std::string& profile = verdict.idle_nm_profile;
    fix = "NetworkManager manages it, but its profile \"" + profile +
          "\" does not connect by itself; let it (nmcli connection modify \"" + profile +
          "\" connection.autoconnect yes)";
  } else {
    fix = "add \"allow-hotplug " + name +
          "\" to /etc/network/interfaces, then reboot or run \"ifdown " + name + "; ifup " + name +
          "\" (the edit alone changes nothing until then: ifupdown still counts the old "
          "interface as configured)";
  }
  return path + ": warning: " + name +
         ": nothing configures it again after a driver reload, so every repair will fail; " + fix;
}

std::string dhcp_too_soon(const std::string& path, const ReloadVerdict& verdict,
                          std::uint64_t sleeptime) {
  return path + ": warning: " + verdict.adapter.name + " gets its address by DHCP and sleeptime " +
         std::to_string(sleeptime) + " ms is below " + std::to_string(kDhcpSleepFloorMs) +
         " ms: a shorter pause can unload the adapter again while the DHCP client still holds "
         "it, and as \"connected\" means any address, an IPv6 link-local one too, a pass can "
         "see the link back before the lease comes";
}

}  // namespace

ReloadReport reload_report(const std::string& path, const std::vector<ReloadVerdict>& verdicts,
                           std::uint64_t sleeptime, unsigned reloadtries) {
  ReloadReport report;
  for (const ReloadVerdict& verdict : verdicts) {
    report.out.push_back(verdict_line(verdict));
    if (verdict.by == BroughtBackBy::Nothing)
      report.err.push_back(not_brought_back(path, verdict));
    else if (verdict.dhcp && reloadtries > 0 && sleeptime < kDhcpSleepFloorMs)
      report.err.push_back(dhcp_too_soon(path, verdict, sleeptime));
  }
  return report;
}

}  // namespace orvelta
