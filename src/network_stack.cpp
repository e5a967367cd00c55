/*
 * Finds out, below a given root, how systemd-networkd, NetworkManager and ifupdown are set up for
 * the adapters whose driver a repair reloads, and judges whether each comes back and whether its
 * carrier loss would be noticed. read_box drives it: it lists the adapters, collects the managers'
 * views, has decide_reload judge them, then marks the connected interfaces a reload takes down.
 * reload_report turns that Box into output and warning lines. What cannot be read travels along as
 * text and can turn a verdict into unknown. The glob callbacks share one global pointer, so two
 * readings must not overlap.
 */
#include "network_stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <utility>

#include "drivers.h"
#include "os_error.h"
#include "sys_util.h"

namespace orvelta {
namespace {

// `path` (absolute, as the running system names it) below `root`.
std::string under(const std::string& root, const std::string& path) {
  // An empty root and "/" both mean the running system. One trailing slash is dropped, so "/mnt/"
  // and "/etc" give "/mnt/etc"; an empty path gives the bare prefix, which glob_paths uses.
  if (root.empty() || root == "/")
    return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// The kernel's own file systems under /proc and /sys: their files are no
// configuration, and some are endless or slow to read.
bool kernel_file_system(int fd) {
  struct statfs about {};
  if (::fstatfs(fd, &about) != 0)
    return false;
  // Some of these numbers, BPF_FS_MAGIC for one, do not fit a signed 32-bit value. The cast lets
  // the labels match where f_type is such a type.
  switch (static_cast<unsigned long>(about.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// One bounded read. A missing file is no problem (`missing`); anything else
// that keeps it from being read whole is said in `why`.
struct FileRead {
  // After read_bounded exactly one of three holds: `read` is true, `missing` is true, or `why` has
  // text. Device and inode are filled in as soon as the file is open, so they are also set for a
  // file that is then refused.
  bool read = false;
  bool missing = false;
  std::string why;
  dev_t device = 0;
  ino_t inode = 0;
};

// Configuration files are read with Refuse, the default. Allow is for the sysfs files this code
// picks itself, which kernel_file_system would otherwise turn away.
enum class KernelFiles { Refuse, Allow };

// The whole of a regular file of at most kMaxFileBytes. O_NONBLOCK: a FIFO
// in its place would otherwise hold the open; then fstat before any read.
FileRead read_bounded(const std::string& path, std::string& text,
                      KernelFiles kernel = KernelFiles::Refuse) {
  // `text` is left alone until the file has passed the checks, so after a refusal it can still
  // hold an earlier file's contents. Callers have to go by `read`; read_networkd_link, for one,
  // uses the same string for several files.
  FileRead result;
  Fd fd;
  struct stat status {};
  if (const int err = open_with_status(path, O_RDONLY | O_NONBLOCK, 0, fd, status); err != 0) {
    // ENOTDIR means that a part of the path is itself a file, so nothing can exist below it. That
    // counts as missing too, not as an error to report.
    result.missing = err == ENOENT || err == ENOTDIR;
    if (!result.missing)
      result.why = "cannot be read: " + os_error_message(err);
    return result;
  }
  result.device = status.st_dev;
  result.inode = status.st_ino;
  if (!S_ISREG(status.st_mode)) {
    result.why = S_ISDIR(status.st_mode) ? "a directory, not a file" : "not a regular file";
    return result;
  }
  // Files in /proc and /sys mostly present themselves as regular ones, so the type test above does
  // not stop them.
  if (kernel == KernelFiles::Refuse && kernel_file_system(fd.get())) {
    result.why = "in /proc or /sys, not read";
    return result;
  }
  const std::string too_big = "larger than 1 MiB";
  // The sign is tested before the cast, as a negative size would turn into a huge unsigned one.
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
    result.why = too_big + " (" + std::to_string(status.st_size) + " bytes), not read";
    return result;
  }
  // The size said may be short (a file that grows, a kernel file): the
  // bound is on what is read, one byte past it proves it too big. The
  // buffer starts at the size said and grows only while there is more.
  text.clear();
  // The extra byte leaves room for the read that finds the end. A file of 10 bytes gets a buffer
  // of 11: the first read takes 10, the next returns 0, and nothing grows. A kernel file that
  // gives its size as 0 starts with one byte and doubles from there.
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), kMaxFileBytes) + 1);
  std::size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      // A full buffer of kMaxFileBytes + 1 bytes is the proof that the file is too big, so reading
      // stops there. A smaller full buffer is doubled, but not beyond that size.
      if (length > kMaxFileBytes)
        break;
      text.resize(std::min(text.size() * 2, kMaxFileBytes + 1));
    }
    const ssize_t got = read_some(fd.get(), text.data() + length, text.size() - length);
    if (got < 0) {
      result.why = "cannot be read: " + os_error_message(errno);
      // Clearing keeps a half-read file from being taken for a whole one.
      text.clear();
      return result;
    }
    if (got == 0)
      break;
    length += static_cast<std::size_t>(got);
  }
  if (length > kMaxFileBytes) {
    result.why = too_big + ", not read";
    text.clear();
    return result;
  }
  text.resize(length);
  result.read = true;
  return result;
}

// A sysfs or runtime file of the kernel's, trimmed; empty when unreadable.
std::string read_small(const std::string& path) {
  std::string text;
  // A missing file, an unreadable one and an empty one all come out as "", so callers cannot tell
  // them apart.
  if (!read_bounded(path, text, KernelFiles::Allow).read)
    return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Lets a unique_ptr own the directory stream. closedir also closes the descriptor given to
// fdopendir, so after that call has succeeded the descriptor must not be closed on its own.
struct DirCloser {
  void operator()(DIR* dir) const { (void)::closedir(dir); }
};

// The names in a directory but "." and "..", sorted, at most `limit` of them
// (`over` set when there were more); none when it cannot be read, with the
// errno in `error`.
std::vector<std::string> list_names(const std::string& path, std::size_t limit, bool& over,
                                    int& error) {
  std::vector<std::string> names;
  error = 0;
  // O_DIRECTORY makes a plain file at this path fail with ENOTDIR, which read_nm_profiles takes as
  // "no such directory".
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return names;
  }
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // errno is saved before the close, which may change it. The descriptor still belongs to this
    // function here, since fdopendir did not take it over.
    error = errno;
    (void)::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // Tested before a name is added, so a directory with exactly `limit` names does not set
    // `over`. With a limit of 2 and three names, two are kept and `over` is set; which two depends
    // on the order readdir gives, as the sorting comes later. `over` is never reset here, so the
    // caller has to start it as false.
    if (names.size() == limit) {
      over = true;
      break;
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// For callers to whom a directory that cannot be read is the same as an empty one: both the error
// and the note that there were more names are dropped.
std::vector<std::string> list_names(const std::string& path) {
  bool over = false;
  int error = 0;
  return list_names(path, kMaxSourceEntries, over, error);
}

// The blanks are spelled out, so the result does not depend on the locale, and a byte above 0x7F
// needs no cast as it would with isspace.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into `text`, so it is valid only as long as the string behind it lives and
// stays unchanged.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Runs of blanks count as one separator, and blanks at either end add no empty word: "  auto  eth0
// " gives "auto" and "eth0". The test for at > start covers the blanks at the end.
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

// Changes ASCII letters only and leaves other bytes as they are. MAC addresses go through it on
// both sides of a comparison, since a profile may write them in capitals.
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
  // An empty value is none of these words, so it gives the fallback. As value_of returns "" for a
  // missing key, the fallback is also the default of a key that is not set.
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

// Adds to whatever `keys` already holds, so calling it for a file and then for each drop-in lays
// the later ones over the earlier. "[Match]" and "Name=eth0" become "Match.Name" with the value
// "eth0". A key before any section gets an empty section name and is stored as ".KEY", which is
// how the keys of networkd's state file are looked up.
void add_key_file(std::string_view text, KeyFile& keys) {
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';')
      continue;
    // A line that is just "[" fails the second test, so the line has at least two characters and
    // the length below cannot wrap.
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    // The first "=" splits the line, so a value may hold more of them: "A=b=c" gives "b=c".
    // Assigning through operator[] is what makes the last assignment win.
    keys[section + "." + std::string(trim(line.substr(0, equals)))] = trim(line.substr(equals + 1));
  }
}

// A key that is missing and one set to nothing both give "". Where the difference matters, as in
// networkd_dropins, the map is asked directly.
std::string value_of(const KeyFile& keys, const std::string& key) {
  const auto found = keys.find(key);
  return found == keys.end() ? std::string() : found->second;
}

// The elements of a GLib key file list ("a;b;"), blanks around each dropped.
std::vector<std::string> list_of(std::string_view value) {
  std::vector<std::string> items;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    const std::string_view item = trim(value.substr(0, end));
    // Empty items are dropped, so "a; b;;" gives "a" and "b", and the usual ";" at the end adds
    // nothing.
    if (!item.empty())
      items.emplace_back(item);
    value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
  }
  return items;
}

// What the globs of one reading of /etc/network/interfaces may still look
// at. glob(3)'s directory callbacks take no context, so the reading in
// progress is this one pointer; the checker has one thread.
struct GlobWalk {
  // One budget for the whole reading: the globs and the source-directory listings draw from it,
  // and it is not refilled between patterns.
  std::size_t entries_left = kMaxSourceEntries;
  bool over = false;
  bool kernel = false;  // a glob reached /proc or /sys and did not go in
};
// Set by glob_paths just around its glob call. The callbacks use it without a test for null, so
// they must not run at any other time.
GlobWalk* current_walk = nullptr;

void* walk_opendir(const char* path) {
  DIR* dir = ::opendir(path);
  // The directory is closed again and reported as EACCES. As glob is called without GLOB_ERR, it
  // passes over this directory and goes on with the others; the flag lets read_sourced report it.
  if (dir != nullptr && kernel_file_system(::dirfd(dir))) {
    current_walk->kernel = true;
    (void)::closedir(dir);
    errno = EACCES;
    return nullptr;
  }
  return dir;
}

dirent* walk_readdir(void* dir) {
  // To glob a null pointer means the end of the directory, so it finishes with the names it has
  // seen so far; `over` records that there were more. The entries "." and ".." use up budget here
  // too.
  if (current_walk->entries_left == 0) {
    current_walk->over = true;
    return nullptr;
  }
  --current_walk->entries_left;
  return ::readdir(static_cast<DIR*>(dir));
}

void walk_closedir(void* dir) {
  (void)::closedir(static_cast<DIR*>(dir));
}

// With GLOB_ALTDIRFUNC glob takes all five functions from the structure, so the two stat calls
// must be supplied although they only pass the call on.
int walk_lstat(const char* path, struct stat* status) {
  return ::lstat(path, status);
}

int walk_stat(const char* path, struct stat* status) {
  return ::stat(path, status);
}

// Host paths that `pattern` (absolute) matches below `root`, sorted. The
// root is escaped, so only the pattern's own wildcards count; the walk's
// budget bounds the directories it looks into.
std::vector<std::string> glob_paths(const std::string& root, const std::string& pattern,
                                    GlobWalk& walk) {
  // The prefix has two uses: escaped, it goes in front of the pattern; plain, its length is cut
  // off every result. With root "/mnt" the match "/mnt/etc/network/interfaces.d/lan" is returned
  // as "/etc/network/interfaces.d/lan", and under() adds the root again when the file is read.
  const std::string prefix = under(root, "");
  std::string escaped;
  for (const char c : prefix) {
    if (c == '*' || c == '?' || c == '[' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  std::vector<std::string> paths;
  glob_t found{};
  found.gl_opendir = walk_opendir;
  found.gl_readdir = walk_readdir;
  found.gl_closedir = walk_closedir;
  found.gl_lstat = walk_lstat;
  found.gl_stat = walk_stat;
  current_walk = &walk;
  // GLOB_NOCHECK is not set, so a pattern without a match gives an empty list and not the pattern
  // itself.
  if (::glob((escaped + pattern).c_str(), GLOB_ALTDIRFUNC, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i)
      paths.emplace_back(std::string_view(found.gl_pathv[i]).substr(prefix.size()));
  }
  current_walk = nullptr;
  ::globfree(&found);
  return paths;
}

// A file name source-directory takes (run-parts' rule): letters, digits, "_" and "-".
bool sourced_name(std::string_view name) {
  // A dot or a tilde is enough to leave a file out, so "lan.cfg" and the backup "lan~" are not
  // read. This applies to source-directory alone; a "source" glob takes any name it matches.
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
    // The comment test is skipped while a line is being continued, so a "#" at the start of a
    // continuation is part of the text. A comment that ends in "\" does not swallow the next line,
    // as `continuing` stays false.
    if (!continuing && trim(line).starts_with('#'))
      continue;
    // The backslash must be the very last byte; a blank behind it ends the line. "auto eth0 \"
    // followed by "eth1" becomes the one line "auto eth0 eth1".
    continuing = !line.empty() && line.back() == '\\';
    if (continuing)
      line.remove_suffix(1);
    joined += line;
    if (!continuing)
      lines.push_back(std::exchange(joined, std::string()));
  }
  // A file that ends in the middle of a continuation still gives up the text collected so far.
  if (!joined.empty())
    lines.push_back(joined);
  return lines;
}

// One reading of /etc/network/interfaces and what it sources. A file is
// known by its device and inode, so no spelling of a path reads it twice.
struct IfupdownReading {
  // Made by read_ifupdown and handed by reference through the whole recursion, so the limits on
  // files, bytes and directory entries count for all files together and not for each one.
  std::string root;
  Ifupdown result;
  std::set<std::pair<dev_t, ino_t>> seen;
  GlobWalk walk;
  std::size_t bytes = 0;  // read in all
};

// A "source" or "source-directory" line of the file at `file`.
struct SourceLine {
  // Collected while a file is parsed and followed afterwards. The pattern is the rest of the line
  // after the keyword, inner blanks included.
  bool directory = false;
  std::string pattern;
};

// The same line is added once, so a file that several "source" lines reach without success gives
// one warning. Paths are noted as the running system names them, without the root.
void note_unread(IfupdownReading& reading, const std::string& path, const std::string& why) {
  const std::string line = path + ": " + why;
  std::vector<std::string>& unread = reading.result.unread;
  if (std::find(unread.begin(), unread.end(), line) == unread.end())
    unread.push_back(line);
}

// The first reason is kept; limits reached later do not replace it.
void note_cut(IfupdownReading& reading, const std::string& why) {
  if (reading.result.cut.empty())
    reading.result.cut = why;
}

// Declared ahead because it and read_sourced call each other. The depth limit and the set of files
// already seen bring that recursion to an end.
void read_interfaces_file(IfupdownReading& reading, const std::string& file, int depth);

// The files a "source" line of `file` names, relative to its directory
// unless absolute, each read one level deeper.
void read_sourced(IfupdownReading& reading, const std::string& file, const SourceLine& source,
                  int depth) {
  const std::string absolute = source.pattern.starts_with('/')
                                   ? source.pattern
                                   : join_path(parent_directory(file), source.pattern);
  // The flag stays set for the rest of the reading, so comparing it with its value before the glob
  // puts the note on the pattern that first reached there.
  const bool kernel_before = reading.walk.kernel;
  const std::vector<std::string> paths = glob_paths(reading.root, absolute, reading.walk);
  if (reading.walk.kernel && !kernel_before)
    note_unread(reading, file, "\"" + source.pattern + "\" reaches into /proc or /sys, not read");
  for (const std::string& path : paths) {
    if (!source.directory) {
      read_interfaces_file(reading, path, depth + 1);
      continue;
    }
    bool over = false;
    int error = 0;
    // The listing may take at most what is left of the budget, so the subtraction below cannot go
    // under zero. With nothing left, the first name found sets `over`.
    const std::vector<std::string> names =
        list_names(under(reading.root, path), reading.walk.entries_left, over, error);
    reading.walk.entries_left -= names.size();
    if (over)
      reading.walk.over = true;
    for (const std::string& name : names) {
      if (sourced_name(name))
        read_interfaces_file(reading, join_path(path, name), depth + 1);
    }
  }
}

void read_interfaces_file(IfupdownReading& reading, const std::string& file, int depth) {
  Ifupdown& result = reading.result;
  // The main file has depth 0, and files at a depth of exactly kMaxSourceDepth are still read.
  if (depth > kMaxSourceDepth) {
    note_cut(reading,
             "\"source\" lines nested deeper than " + std::to_string(kMaxSourceDepth) + " levels");
    return;
  }
  // The file that goes over the byte limit is itself parsed whole and notes the cut; the files
  // after it stop here without another note.
  if (reading.bytes > kMaxSourcedBytes)
    return;
  // Names are added one at a time, and only for files that were read and are new, so testing for
  // equality is enough. Missing files and repeated ones do not use up the limit.
  if (result.files.size() == kMaxSourcedFiles) {
    note_cut(reading, "more than " + std::to_string(kMaxSourcedFiles) + " files sourced");
    return;
  }
  std::vector<SourceLine> sources;
  {
    std::string text;
    const FileRead read = read_bounded(under(reading.root, file), text);
    // A missing file leaves `why` empty and is passed over in silence.
    if (!read.why.empty())
      note_unread(reading, file, read.why);
    // A file sourced again (a loop, or twice) adds nothing new.
    if (!read.read || !reading.seen.emplace(read.device, read.inode).second)
      return;
    result.files.push_back(file);
    reading.bytes += text.size();
    if (reading.bytes > kMaxSourcedBytes)
      note_cut(reading, "more than " + std::to_string(kMaxSourcedBytes >> 20) + " MiB sourced");
    for (const std::string& line : ifupdown_lines(text)) {
      const std::vector<std::string> words = words_of(line);
      if (words.empty())
        continue;
      const std::string& keyword = words.front();
      if (keyword == "source" || keyword == "source-directory") {
        std::string pattern(trim(trim(line).substr(keyword.size())));
        if (!pattern.empty())
          sources.push_back({keyword == "source-directory", std::move(pattern)});
      } else if (keyword == "auto" || keyword == "allow-auto") {
        // An "auto" with no names gives an empty range and adds nothing.
        result.automatic.insert(words.begin() + 1, words.end());
      } else if (keyword == "allow-hotplug") {
        result.hotplug.insert(words.begin() + 1, words.end());
      } else if (keyword == "iface" && words.size() >= 2) {
        // In "iface eth0 inet dhcp" the word at index 3 is the method. An interface may have
        // several stanzas, one for IPv4 and one for IPv6, so the results are joined with "or": a
        // later "iface eth0 inet6 static" does not undo the dhcp of the first.
        const bool dhcp = words.size() >= 4 && words[3] == "dhcp";
        auto [stanza, added] = result.ifaces.emplace(words[1], dhcp);
        if (!added)
          stanza->second = stanza->second || dhcp;
      }
    }
  }
  // The file's text is gone before the sourced files come in: one file's
  // text at a time, however deep.
  for (const SourceLine& source : sources)
    read_sourced(reading, file, source, depth);
}

// How a NetworkManager profile fits a device, the way NetworkManager
// decides: every restriction the profile sets must hold.
enum class Fit { Yes, No, Unknown };

// One NetworkManager keyfile profile, as far as a reload needs it.
struct NmProfile {
  std::string name;  // its id, else its file name
  std::string uuid;
  std::string type;
  std::string interface_name;              // connection.interface-name
  std::vector<std::string> match_names;    // match.interface-name
  std::vector<std::string> match_drivers;  // match.driver
  bool match_other = false;                // match.path or match.kernel-command-line
  std::string mac;                         // ethernet.mac-address (wifi.mac-address)
  std::vector<std::string> mac_denied;     // ...mac-address-denylist (-blacklist)
  bool autoconnect = true;
  bool dhcp = false;
};

// NetworkManager's wildcard list (match.interface-name, match.driver): an
// element is optional ("|", the default) or mandatory ("&"), "!" inverts it
// ("!x" alone is mandatory), "\" escapes what follows. Every mandatory
// element must match, and one optional element when there are any.
bool nm_wildcards_match(const std::vector<std::string>& elements, const std::string& value) {
  // An empty list matches any value, as it sets no restriction. With the elements "eth*" and
  // "!eth1", the value eth0 passes: the optional first one matches and the mandatory second one
  // holds. For eth1 the second one fails and decides alone.
  bool any_optional = false;
  bool optional_matched = false;
  for (std::string_view element : elements) {
    bool mandatory = false;
    bool explicit_optional = false;
    if (element.starts_with('|')) {
      explicit_optional = true;
      element.remove_prefix(1);
    } else if (element.starts_with('&')) {
      mandatory = true;
      element.remove_prefix(1);
    }
    bool inverted = false;
    if (element.starts_with('!')) {
      inverted = true;
      mandatory = mandatory || !explicit_optional;
      element.remove_prefix(1);
    }
    // Only one leading backslash is dropped. It lets a name begin with a literal "|", "&" or "!",
    // which the tests above would otherwise take as a mark; backslashes further on are left to
    // fnmatch.
    if (element.starts_with('\\'))
      element.remove_prefix(1);
    const bool matches =
        (::fnmatch(std::string(element).c_str(), value.c_str(), 0) == 0) != inverted;
    if (mandatory && !matches)
      return false;
    if (!mandatory) {
      any_optional = true;
      optional_matched = optional_matched || matches;
    }
  }
  return !any_optional || optional_matched;
}

Fit fits_device(const NmProfile& profile, const Adapter& adapter) {
  // Here as elsewhere in this code, the driver iwlwifi is what makes an adapter a Wi-Fi one; any
  // other is treated as wired.
  const bool wireless = adapter.driver == "iwlwifi";
  const bool type_fits = wireless ? profile.type == "wifi" || profile.type == "802-11-wireless"
                                  : profile.type == "ethernet" || profile.type == "802-3-ethernet";
  if (!type_fits)
    return Fit::No;
  if (!profile.interface_name.empty() && profile.interface_name != adapter.name)
    return Fit::No;
  if (!nm_wildcards_match(profile.match_names, adapter.name) ||
      !nm_wildcards_match(profile.match_drivers, adapter.driver))
    return Fit::No;
  if (!profile.mac.empty() || !profile.mac_denied.empty()) {
    // The profile is tied to an address, but sysfs gave none for this adapter, so neither yes nor
    // no can be said.
    if (adapter.mac.empty())
      return Fit::Unknown;
    if (!profile.mac.empty() && profile.mac != adapter.mac)
      return Fit::No;
    if (std::find(profile.mac_denied.begin(), profile.mac_denied.end(), adapter.mac) !=
        profile.mac_denied.end())
      return Fit::No;
  }
  // The path and the kernel command line are not checked, so such a profile ends as Unknown. That
  // comes last, because a restriction known to fail has already given a plain No.
  return profile.match_other ? Fit::Unknown : Fit::Yes;
}

// A key of the device's own setting, under the keyfile's short section
// name or its long one.
std::string device_key(const KeyFile& keys, const std::string& type, const std::string& key) {
  const bool wireless = type == "wifi" || type == "802-11-wireless";
  const std::string value = value_of(keys, (wireless ? "wifi." : "ethernet.") + key);
  return value.empty() ? value_of(keys, (wireless ? "802-11-wireless." : "802-3-ethernet.") + key)
                       : value;
}

// The profiles found, along with the files and directories that could not be read, so that a
// caller can tell "no profile fits" from "not all were seen".
struct NmProfiles {
  std::vector<NmProfile> profiles;
  std::vector<std::string> unread;  // "PATH: why"
};

NmProfiles read_nm_profiles(const std::string& root) {
  NmProfiles read;
  for (const char* directory :
       {"/etc/NetworkManager/system-connections", "/run/NetworkManager/system-connections",
        "/usr/lib/NetworkManager/system-connections"}) {
    const std::string path = under(root, directory);
    // Profiles are added directory by directory and by name within each. read_nm_device takes the
    // first that fits, so this order decides between several that do.
    bool over = false;
    int error = 0;
    const std::vector<std::string> names = list_names(path, kMaxSourcedFiles, over, error);
    // That a directory does not exist is normal and not worth a warning; any other error is noted.
    if (error != 0 && error != ENOENT && error != ENOTDIR)
      read.unread.push_back(std::string(directory) +
                            ": cannot be read: " + os_error_message(error));
    if (over)
      read.unread.push_back(std::string(directory) + ": more than " +
                            std::to_string(kMaxSourcedFiles) + " profiles, not all read");
    for (const std::string& name : names) {
      // Editors' and NetworkManager's own side files.
      if (name.starts_with('.') || name.ends_with('~') || name.ends_with(".nmmeta"))
        continue;
      std::string text;
      const FileRead file = read_bounded(join_path(path, name), text);
      // NetworkManager keeps its profiles readable by root only, so a run as another user
      // typically ends up here with a refused read. The file is then listed as unread instead of
      // counting as absent.
      if (!file.why.empty())
        read.unread.push_back(join_path(directory, name) + ": " + file.why);
      if (!file.read)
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
      profile.match_names = list_of(value_of(keys, "match.interface-name"));
      profile.match_drivers = list_of(value_of(keys, "match.driver"));
      profile.match_other = !value_of(keys, "match.path").empty() ||
                            !value_of(keys, "match.kernel-command-line").empty();
      profile.mac = lower(device_key(keys, profile.type, "mac-address"));
      // The older key name is consulted only when the newer one gives nothing; the two lists are
      // not joined.
      std::string denied = device_key(keys, profile.type, "mac-address-denylist");
      if (denied.empty())
        denied = device_key(keys, profile.type, "mac-address-blacklist");
      for (const std::string& mac : list_of(denied))
        profile.mac_denied.push_back(lower(mac));
      profile.autoconnect = boolean(value_of(keys, "connection.autoconnect"), true);
      // Without a method, NetworkManager takes IPv4 by DHCP.
      const std::string ipv4 = value_of(keys, "ipv4.method");
      profile.dhcp = ipv4.empty() || ipv4 == "auto" || value_of(keys, "ipv6.method") == "dhcp";
      read.profiles.push_back(std::move(profile));
    }
  }
  return read;
}

// Fills in just what the profile decides. `unread` and `unknown` stay empty, so a caller that
// replaces a device with this result has to set them afterwards.
NmDevice from_profile(const NmProfile& profile) {
  NmDevice device;
  device.managed = true;
  device.profile = profile.name;
  device.autoconnect = profile.autoconnect;
  device.dhcp = profile.dhcp;
  return device;
}

}  // namespace

namespace {

// The target's last name of the symbolic link `link`; empty when it is none.
std::string link_name(const std::string& link) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink neither ends the text with NUL nor tells when it cut it. A result that fills the
  // buffer may therefore be incomplete, and counts as no link.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    return {};
  const std::string_view path(target.data(), static_cast<std::size_t>(length));
  // "../../../bus/pci/drivers/e1000e" gives "e1000e". Without a slash rfind returns npos, and
  // adding 1 wraps to 0, so the whole target is taken.
  return std::string(path.substr(path.rfind('/') + 1));
}

// iwlwifi drives both iwlmvm's and iwldvm's adapters; which of the two is
// loaded above it says which one a reload of iwlmvm takes down. With both
// loaded, sysfs does not say which drives a given adapter: empty.
std::string iwlwifi_op_mode(const std::string& root) {
  const std::vector<std::string> holders = list_names(under(root, "/sys/module/iwlwifi/holders"));
  const bool mvm = std::find(holders.begin(), holders.end(), "iwlmvm") != holders.end();
  const bool dvm = std::find(holders.begin(), holders.end(), "iwldvm") != holders.end();
  // Equal means both loaded or neither. The empty name goes into Adapter::module, where
  // decide_stack turns it into an Unknown verdict.
  if (mvm == dvm)
    return {};
  return mvm ? "iwlmvm" : "iwldvm";
}

}  // namespace

std::vector<Adapter> list_reloaded_adapters(const std::string& root) {
  std::vector<Adapter> adapters;
  const std::string net = under(root, "/sys/class/net");
  for (const std::string& name : list_names(net)) {
    const std::string base = join_path(net, name);
    const std::string driver = link_name(join_path(base, "device/driver"));
    // This test keeps the list to adapters that a repair touches; the rest of the code judges only
    // these.
    if (reloaded_module(driver).empty())
      continue;
    Adapter adapter;
    adapter.name = name;
    adapter.driver = driver;
    adapter.module = driver == "iwlwifi" ? iwlwifi_op_mode(root) : driver;
    const std::string index = read_small(join_path(base, "ifindex"));
    int value = 0;
    const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), value);
    // The whole text must be a positive number; otherwise ifindex keeps its default. The index
    // names the state files of networkd and NetworkManager, and their readers return at once for
    // one that is not above zero.
    if (error == std::errc() && end == index.data() + index.size() && value > 0)
      adapter.ifindex = value;
    adapter.mac = lower(read_small(join_path(base, "address")));
    // Reading this file fails while the interface is down. read_small then gives "", which counts
    // as no carrier.
    adapter.carrier = read_small(join_path(base, "carrier")) == "1";
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

namespace {

// The drop-ins of `network_file` in the order networkd applies them, from
// its state's NETWORK_FILE_DROPINS (blanks or ":" between them); when the
// state has no such key (systemd 252 writes none), as networkd finds them:
// NAME.network.d/*.conf in each directory it reads, a name in an earlier
// directory hiding the same name in a later one, in the order of the names.
std::vector<std::string> networkd_dropins(const std::string& root, const KeyFile& state,
                                          const std::string& network_file) {
  std::vector<std::string> dropins;
  // Asks whether the key is there, not whether it has a value: an empty one says that networkd
  // applied no drop-ins, and the search below must not find some anyway.
  if (state.contains(".NETWORK_FILE_DROPINS")) {
    std::string listed = value_of(state, ".NETWORK_FILE_DROPINS");
    if (listed.size() >= 2 && listed.front() == '"' && listed.back() == '"')
      listed = listed.substr(1, listed.size() - 2);
    std::replace(listed.begin(), listed.end(), ':', ' ');
    return words_of(listed);
  }
  // For "/etc/systemd/network/10-lan.network" this is "10-lan.network.d".
  const std::string directory = network_file.substr(network_file.rfind('/') + 1) + ".d";
  std::map<std::string, std::string> by_name;
  for (const char* base :
       {"/etc/systemd/network", "/run/systemd/network", "/usr/local/lib/systemd/network",
        "/usr/lib/systemd/network", "/lib/systemd/network"}) {
    std::string path(base);
    path += '/';
    path += directory;
    path += '/';
    for (const std::string& name : list_names(under(root, path))) {
      // emplace keeps an entry that is already there. With a 50-dhcp.conf in both /etc and
      // /usr/lib, the one in /etc stays, as that directory comes first. The map then gives the
      // order by name, whichever directory each file is in.
      if (name.ends_with(".conf"))
        by_name.emplace(name, path + name);
    }
  }
  dropins.reserve(by_name.size());
  for (const auto& [name, path] : by_name)
    dropins.push_back(path);
  return dropins;
}

}  // namespace

NetworkdLink read_networkd_link(const std::string& root, int ifindex) {
  NetworkdLink link;
  std::string state;
  if (ifindex <= 0)
    return link;
  const std::string state_path = "/run/systemd/netif/links/" + std::to_string(ifindex);
  const FileRead read = read_bounded(under(root, state_path), state);
  if (!read.why.empty()) {
    // A state file that exists but cannot be read is not the same as none: the reason is kept, and
    // decide_stack gives Unknown if no other manager brings the adapter back. A missing file just
    // leaves the link unmanaged.
    link.unknown = "systemd-networkd's state of it, " + state_path + ": " + read.why +
                   " (as root: networkctl status " + std::to_string(ifindex) + ")";
  }
  if (!read.read)
    return link;
  KeyFile keys;
  add_key_file(state, keys);
  // The state file has no sections, hence the key with a leading dot.
  link.network_file = value_of(keys, ".NETWORK_FILE");
  link.managed = !link.network_file.empty();
  if (!link.managed)
    return link;
  // The file, then its drop-ins in the order networkd applied them.
  KeyFile network;
  std::string text;
  if (read_bounded(under(root, link.network_file), text).read)
    add_key_file(text, network);
  // The order counts, since a later file overwrites the keys of an earlier one. A drop-in that
  // cannot be read is passed over, and the test of `read` keeps the previous file's text from
  // being added again.
  for (const std::string& dropin : networkd_dropins(root, keys, link.network_file)) {
    if (read_bounded(under(root, dropin), text).read)
      add_key_file(text, network);
  }
  link.match_names = words_of(value_of(network, "Match.Name"));
  const std::string dhcp = lower(value_of(network, "Network.DHCP"));
  // The words for one address family are tested first, because boolean() knows only yes and no
  // words and would give its fallback for them.
  link.dhcp = dhcp == "ipv4" || dhcp == "ipv6" || dhcp == "both" || boolean(dhcp, false);
  // Only "no" is known to leave nothing behind; "ipv4" and the like count as on.
  link.link_local = boolean(value_of(network, "Network.LinkLocalAddressing"), true);
  for (const std::string key : {"IgnoreCarrierLoss", "ConfigureWithoutCarrier"}) {
    const std::string value = value_of(network, "Network." + key);
    // These settings may take something other than a boolean. "IgnoreCarrierLoss=10s" is no
    // boolean word, so the fallback makes it count as on; "no" counts as off. The first setting
    // that is on is kept, with its value, for the report.
    if (link.keeps_all.empty() && !value.empty() && boolean(value, true)) {
      link.keeps_all = key;
      link.keeps_all += '=';
      link.keeps_all += value;
    }
  }
  return link;
}

namespace {

constexpr std::array<const char*, 2> kUnitDirectories = {"/etc/systemd/system",
                                                         "/run/systemd/system"};

// A unit linked to /dev/null in either directory never starts.
bool masked(const std::string& root, const std::string& unit) {
  for (const char* directory : kUnitDirectories) {
    // Sixteen bytes are enough: "/dev/null" has nine, and a longer target, even when cut to 16,
    // cannot equal it. The view takes its length from readlink, as the text has no NUL at its end.
    std::array<char, 16> target{};
    const std::string path = join_path(under(root, directory), unit);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length > 0 && std::string_view(target.data(), static_cast<std::size_t>(length)) ==
                          std::string_view("/dev/null"))
      return true;
  }
  return false;
}

}  // namespace

std::string enabled_supplicant(const std::string& root, const std::string& name) {
  const std::vector<std::string> units = {"wpa_supplicant@" + name + ".service",
                                          "wpa_supplicant-nl80211@" + name + ".service",
                                          "iwd.service"};
  for (const char* directory : kUnitDirectories) {
    const std::string base = under(root, directory);
    // systemctl enable puts a link to the unit into a directory such as multi-user.target.wants,
    // so a name found in any of these directories counts as enabled. The result is the first unit
    // found that is not masked; the order of `units` decides only within one such directory.
    for (const std::string& wants : list_names(base)) {
      if (!wants.ends_with(".wants"))
        continue;
      const std::vector<std::string> wanted = list_names(join_path(base, wants));
      for (const std::string& unit : units) {
        if (std::find(wanted.begin(), wanted.end(), unit) != wanted.end() && !masked(root, unit))
          return unit;
      }
    }
  }
  return {};
}

bool iwd_keeps_interface(const std::string& root) {
  std::string text;
  // Without a readable file both settings count as unset. read_box then takes it that iwd makes
  // the interface anew, provided that iwd is the supplicant.
  if (!read_bounded(under(root, "/etc/iwd/main.conf"), text).read)
    return false;
  KeyFile keys;
  add_key_file(text, keys);
  return boolean(lower(value_of(keys, "General.UseDefaultInterface")), false) ||
         !value_of(keys, "DriverQuirks.DefaultInterface").empty();
}

NmDevice read_nm_device(const std::string& root, const Adapter& adapter) {
  std::string state;
  if (adapter.ifindex <= 0)
    return {};
  const std::string state_path = "/run/NetworkManager/devices/" + std::to_string(adapter.ifindex);
  const FileRead read = read_bounded(under(root, state_path), state);
  if (!read.why.empty()) {
    NmDevice device;
    device.unknown = "NetworkManager's state of it, " + state_path + ": " + read.why +
                     " (as root: nmcli device show " + adapter.name + ")";
    return device;
  }
  if (!read.read)
    return {};
  KeyFile keys;
  add_key_file(state, keys);
  // A state without this key counts as not managed, and the profiles are then not read at all.
  if (!boolean(value_of(keys, "device.managed"), false))
    return {};
  const NmProfiles read_profiles = read_nm_profiles(root);
  const std::vector<NmProfile>& profiles = read_profiles.profiles;
  // The profile active now, when it connects by itself; else any that would
  // connect the new device by itself.
  const std::string uuid = value_of(keys, "device.connection-uuid");
  const auto active = std::find_if(profiles.begin(), profiles.end(), [&](const NmProfile& p) {
    // Without the test for an empty uuid, a device with no connection would be matched with the
    // first profile that has no uuid.
    return !uuid.empty() && p.uuid == uuid;
  });
  NmDevice device;
  device.managed = true;
  const auto other = std::find_if(profiles.begin(), profiles.end(), [&](const NmProfile& p) {
    return p.autoconnect && fits_device(p, adapter) == Fit::Yes;
  });
  // The active profile comes first, as it is known to fit; the other one has to pass fits_device.
  // Both must connect by themselves, because after a reload nobody is there to start them.
  if (active != profiles.end() && active->autoconnect)
    device = from_profile(*active);
  else if (other != profiles.end())
    device = from_profile(*other);
  device.unread = read_profiles.unread;
  // A profile's name falls back to its file name, so it is never empty here. An empty name
  // therefore means that neither search found one.
  if (!device.profile.empty())
    return device;
  const auto undecided = std::find_if(profiles.begin(), profiles.end(), [&](const NmProfile& p) {
    return p.autoconnect && fits_device(p, adapter) == Fit::Unknown;
  });
  // The reasons go from the most specific down: a profile that may fit, profiles that could not be
  // read, an active connection in no file. The last case is an active profile that does not
  // connect by itself; it is returned with autoconnect false, so decide_stack can advise to change
  // that. If none applies, the device is managed but has no profile.
  if (undecided != profiles.end()) {
    device.unknown = "whether NetworkManager's profile \"" + undecided->name +
                     "\" takes it depends on what sysfs does not show here (as root: nmcli "
                     "device show " +
                     adapter.name + ")";
  } else if (!read_profiles.unread.empty()) {
    device.unknown = "NetworkManager manages it, but its profiles cannot all be read here (" +
                     read_profiles.unread.front() + "); run this check as root";
  } else if (!uuid.empty() && active == profiles.end()) {
    device.unknown =
        "NetworkManager connected it with a profile that is in no file (as root: "
        "nmcli -g connection.id,connection.autoconnect connection show " +
        uuid + ")";
  } else if (active != profiles.end()) {
    device = from_profile(*active);
    device.unread = read_profiles.unread;
  }
  return device;
}

namespace {

// ifplugd's interfaces when it starts at boot: INTERFACES= of its defaults
// file (a shell fragment: the last assignment wins), with a start link of
// its init script in a multi-user runlevel (what "systemctl enable" makes).
std::set<std::string> read_ifplugd(const std::string& root) {
  std::string text;
  if (!read_bounded(under(root, "/etc/default/ifplugd"), text).read)
    return {};
  bool enabled = false;
  // One start link, such as "S01ifplugd", in any of the four runlevels is enough. Links beginning
  // with "K" stop a service and do not count.
  for (const char* runlevel : {"/etc/rc2.d", "/etc/rc3.d", "/etc/rc4.d", "/etc/rc5.d"}) {
    for (const std::string& name : list_names(under(root, runlevel)))
      enabled = enabled || (name.starts_with('S') && name.ends_with("ifplugd"));
  }
  if (!enabled)
    return {};
  std::string value;
  for (const std::string& line : ifupdown_lines(text)) {
    const std::string_view assignment = trim(line);
    // 11 is the length of "INTERFACES=". Each match replaces the one before, which gives the last
    // assignment.
    if (assignment.starts_with("INTERFACES="))
      value = assignment.substr(11);
  }
  std::string_view words = value;
  // The quotes go only when the same kind stands at both ends.
  if (words.size() >= 2 && (words.front() == '"' || words.front() == '\'') &&
      words.back() == words.front())
    words = words.substr(1, words.size() - 2);
  std::set<std::string> names;
  // "all" is stored as "auto", so judge_carrier_loss has one word to look for.
  for (const std::string& word : words_of(words))
    names.insert(word == "all" ? "auto" : word);
  return names;
}

}  // namespace

Ifupdown read_ifupdown(const std::string& root) {
  IfupdownReading reading;
  reading.root = root;
  read_interfaces_file(reading, "/etc/network/interfaces", 0);
  // The callbacks can only set a flag, so running out of directory entries is turned into a reason
  // here, after the whole reading. A limit noted earlier keeps its place.
  if (reading.walk.over) {
    note_cut(reading, "the \"source\" lines' globs look at more than " +
                          std::to_string(kMaxSourceEntries) + " directory entries");
  }
  reading.result.ifplugd = read_ifplugd(root);
  // The result is a member of a local object, which a plain return would copy; the move hands over
  // its containers.
  return std::move(reading.result);
}

namespace {

// The order of the tests is the decision. First come adapters whose driver module settles the
// matter, then the managers that are known to bring it back: networkd, NetworkManager, ifupdown.
// Only when none does are gaps in what could be read looked at, and advice comes last. A manager
// that surely brings the adapter back is thus not spoiled by an unreadable file of another.
ReloadVerdict decide_stack(const Adapter& adapter, const NetworkdLink& networkd, const NmDevice& nm,
                           const Ifupdown& ifupdown, bool ifupdown_state) {
  ReloadVerdict verdict;
  verdict.adapter = adapter;
  const std::string& name = adapter.name;
  if (adapter.module == "iwldvm") {
    verdict.outcome = Outcome::NotReloaded;
    verdict.why = "iwldvm drives it, and the repair reloads iwlmvm";
    return verdict;
  }
  if (adapter.module.empty()) {
    verdict.outcome = Outcome::Unknown;
    verdict.why =
        "iwlwifi has iwlmvm and iwldvm loaded (or neither), and sysfs does not say which one "
        "drives it";
    return verdict;
  }
  const bool hotplug = ifupdown.hotplug.contains(name);
  const auto stanza = ifupdown.ifaces.find(name);
  const bool has_stanza = stanza != ifupdown.ifaces.end();
  verdict.outcome = Outcome::BroughtBack;
  if (networkd.managed) {
    verdict.stack = Stack::Networkd;
    verdict.dhcp = networkd.dhcp;
    // A pattern without wildcards names one interface. If every pattern is like that, the new name
    // cannot be matched; with one such as "wl*" it might be, so this verdict is not given.
    const auto fixed = [](const std::string& pattern) {
      return pattern.find_first_of("*?[") == std::string::npos;
    };
    const std::vector<std::string>& names = networkd.match_names;
    if (adapter.driver == "iwlwifi" && networkd.renamed && !names.empty() &&
        std::all_of(names.begin(), names.end(), fixed)) {
      verdict.outcome = Outcome::NotBroughtBack;
      verdict.why =
          "iwd makes the new adapter's interface anew, named after the radio (no "
          "longer " +
          name + "), and " + networkd.network_file +
          " matches it by name only; match it by type (Type=wlan) or by address "
          "(MACAddress=) instead";
      return verdict;
    }
    // The stack and dhcp set above stay, so the report still has a carrier-loss line for this
    // adapter.
    if (adapter.driver == "iwlwifi" && networkd.supplicant.empty()) {
      verdict.outcome = Outcome::NotBroughtBack;
      verdict.why =
          "systemd-networkd configures it but associates it with no Wi-Fi network, and "
          "no supplicant is enabled for it; enable one (systemctl enable "
          "wpa_supplicant@" +
          name + ".service, with /etc/wpa_supplicant/wpa_supplicant-" + name +
          ".conf, or iwd.service)";
    }
    return verdict;
  }
  if (nm.managed && nm.autoconnect) {
    verdict.stack = Stack::NetworkManager;
    verdict.dhcp = nm.dhcp;
    return verdict;
  }
  // Both are needed: allow-hotplug makes the new device trigger ifup, and the stanza tells ifup
  // what to do. An "auto" line alone does not get the adapter through here, as it acts at boot.
  if (hotplug && has_stanza) {
    verdict.stack = Stack::Ifupdown;
    verdict.dhcp = stanza->second;
    return verdict;
  }
  // From here on the advice needs every manager read whole.
  verdict.outcome = Outcome::Unknown;
  if (!networkd.unknown.empty()) {
    verdict.why = networkd.unknown;
    return verdict;
  }
  if (!nm.unknown.empty()) {
    verdict.why = nm.unknown;
    return verdict;
  }
  if (!ifupdown.unread.empty() || !ifupdown.cut.empty()) {
    verdict.why =
        "/etc/network/interfaces was not read whole (see the warnings), and the part "
        "read does not bring it back";
    return verdict;
  }
  verdict.outcome = Outcome::NotBroughtBack;
  // Added when ifupdown has a state file for the interface, as a changed line has no effect while
  // the old interface counts as configured.
  const std::string ifdown = ", then reboot or run \"ifdown " + name + "; ifup " + name +
                             "\" (the edit alone changes nothing until then: ifupdown still "
                             "counts the old interface as configured)";
  if (nm.managed && !nm.profile.empty()) {
    const std::string& profile = nm.profile;
    verdict.stack = Stack::NetworkManager;
    verdict.why = "NetworkManager manages it, but its profile \"" + profile +
                  "\" does not connect by itself; let it (nmcli connection modify \"" + profile +
                  "\" connection.autoconnect yes)";
  } else if (has_stanza) {
    verdict.stack = Stack::Ifupdown;
    verdict.why = "add \"allow-hotplug " + name + "\" to /etc/network/interfaces" +
                  (ifupdown_state ? ifdown : " (its iface stanza is there)");
  } else if (hotplug || ifupdown.automatic.contains(name)) {
    verdict.why = "/etc/network/interfaces names it but has no \"iface " + name +
                  "\" stanza, so ifup cannot configure it; add one (\"iface " + name +
                  " inet dhcp\", or static) and \"allow-hotplug " + name + "\"";
  } else if (!adapter.carrier) {
    // Comes after the tests for a profile, a stanza or a mention, so an adapter that someone meant
    // to use is not called spare just because its cable is out.
    verdict.outcome = Outcome::SparePort;
  } else if (nm.managed) {
    verdict.why =
        "NetworkManager manages it but has no profile for it; add one that connects "
        "by itself (" +
        std::string(adapter.driver == "iwlwifi" ? "nmcli device wifi connect SSID ifname "
                                                : "nmcli connection add type ethernet ifname ") +
        name + ")";
  } else {
    verdict.why =
        "no network stack is set up for it; give it a systemd-networkd .network file, "
        "a NetworkManager profile that connects by itself, or \"allow-hotplug " +
        name + "\" with an \"iface " + name + "\" stanza in /etc/network/interfaces";
  }
  return verdict;
}

// What a carrier loss leaves, stack by stack, as seen in the VM test's
// carrier-loss boots; the advice is the setting proven there, on a wired
// adapter. A Wi-Fi one gets none: ifplugd's ifdown would also stop the
// supplicant that has to bring the link back, and neither was tried there.
void judge_carrier_loss(ReloadVerdict& verdict, const NetworkdLink& networkd,
                        const Ifupdown& ifupdown) {
  // Works on the stack that decide_stack has set, so it must run after it. Branches that fill in
  // only loss_why leave loss_seen at its default.
  const std::string& name = verdict.adapter.name;
  const bool wired = verdict.adapter.driver != "iwlwifi";
  switch (verdict.stack) {
    case Stack::Networkd:
      // Tested first because these settings keep every address, which makes the question of the
      // link-local one pointless.
      if (!networkd.keeps_all.empty()) {
        verdict.loss_why =
            "systemd-networkd keeps its addresses without a carrier: " + networkd.keeps_all;
      } else if (networkd.link_local && !wired) {
        verdict.loss_why = "systemd-networkd keeps its fe80:: address, drops the others";
      } else if (networkd.link_local) {
        verdict.loss_why = "systemd-networkd keeps its fe80:: address; LinkLocalAddressing=no in " +
                           (networkd.network_file.empty() ? std::string("its .network file")
                                                          : networkd.network_file) +
                           " makes it seen";
      } else {
        verdict.loss_seen = true;
        verdict.loss_why = "systemd-networkd takes its addresses away: LinkLocalAddressing=no";
      }
      break;
    case Stack::NetworkManager:
      verdict.loss_seen = true;
      verdict.loss_why = "NetworkManager takes its addresses away";
      break;
    case Stack::Ifupdown:
      // "auto" (or "all") is what the init script makes of it: eth* and wlan* only.
      if (ifupdown.ifplugd.contains(name) ||
          (ifupdown.ifplugd.contains("auto") &&
           (name.starts_with("eth") || name.starts_with("wlan")))) {
        verdict.loss_seen = true;
        verdict.loss_why = "ifplugd takes it down with the carrier";
      } else if (!wired) {
        verdict.loss_why = "ifupdown keeps its addresses";
      } else {
        verdict.loss_why = "ifupdown keeps its addresses; ifplugd makes it seen: INTERFACES=\"" +
                           name + "\" in /etc/default/ifplugd, systemctl enable ifplugd";
      }
      break;
    // No stack configures the adapter, so there is nothing to judge; reload_report prints no
    // carrier line for it either.
    case Stack::None:
      break;
  }
}

}  // namespace

ReloadVerdict decide_reload(const Adapter& adapter, const NetworkdLink& networkd,
                            const NmDevice& nm, const Ifupdown& ifupdown, bool ifupdown_state) {
  ReloadVerdict verdict = decide_stack(adapter, networkd, nm, ifupdown, ifupdown_state);
  judge_carrier_loss(verdict, networkd, ifupdown);
  return verdict;
}

namespace {

// What kind of interface sysfs says `name` is: its DEVTYPE (bridge, bond,
// vlan, wireguard, wlan, ...), "tun" for a tun or tap device, "driver X"
// for one with a device, else "virtual" (veth, dummy, ...).
std::string interface_kind(const std::string& root, const std::string& name) {
  const std::string base = join_path(under(root, "/sys/class/net"), name);
  std::string uevent;
  // DEVTYPE is looked at before the driver, so a Wi-Fi card is "wlan" and not "driver iwlwifi".
  // goes_with depends on these exact words for a VLAN, macvlan or ipvlan.
  if (read_bounded(join_path(base, "uevent"), uevent, KernelFiles::Allow).read) {
    for (const std::string& line : ifupdown_lines(uevent)) {
      if (line.starts_with("DEVTYPE="))
        return line.substr(8);
    }
  }
  struct stat status {};
  // Only the file's existence counts; its contents are not read.
  if (::stat(join_path(base, "tun_flags").c_str(), &status) == 0)
    return "tun";
  const std::string driver = link_name(join_path(base, "device/driver"));
  return driver.empty() ? "virtual" : "driver " + driver;
}

// A VLAN, macvlan or ipvlan goes with the adapter below it.
bool goes_with(const std::string& root, const std::string& name, const std::string& kind,
               const std::string& adapter) {
  // Other kinds are taken to outlive the adapter: a bridge, for example, stays when one of its
  // ports goes.
  if (kind != "vlan" && kind != "macvlan" && kind != "ipvlan")
    return false;
  struct stat status {};
  // sysfs gives an upper interface a link "lower_NAME" for each one below it: eth0.10 on top of
  // eth0 has "lower_eth0". lstat is enough, as the link itself is the answer.
  const std::string lower_link =
      join_path(join_path(under(root, "/sys/class/net"), name), "lower_" + adapter);
  return ::lstat(lower_link.c_str(), &status) == 0;
}

// An Unknown verdict still counts when the module is known: the driver is reloaded even if it is
// unclear who configures the adapter afterwards. An empty module does not count.
bool is_reloaded(const ReloadVerdict& verdict) {
  return verdict.outcome != Outcome::NotReloaded && !verdict.adapter.module.empty();
}

// read_nm_device reads the profiles anew for each adapter, so the same lines come back for the
// second one; this keeps each line once, in the order first seen.
void add_unread(std::vector<std::string>& unread, const std::vector<std::string>& more) {
  for (const std::string& line : more) {
    if (std::find(unread.begin(), unread.end(), line) == unread.end())
      unread.push_back(line);
  }
}

}  // namespace

Box read_box(const std::string& root, const InterfaceList& interfaces) {
  Box box;
  const std::vector<Adapter> adapters = list_reloaded_adapters(root);
  // Without such an adapter no manager's files are read, and the Box holds just the connected
  // interfaces.
  if (!adapters.empty()) {
    const Ifupdown ifupdown = read_ifupdown(root);
    box.unread = ifupdown.unread;
    box.cut = ifupdown.cut;
    for (const Adapter& adapter : adapters) {
      const NmDevice nm = read_nm_device(root, adapter);
      add_unread(box.unread, nm.unread);
      struct stat status {};
      // The state file shows that ifupdown has dealt with this interface. It changes only the
      // wording of the advice, not the outcome.
      const bool ifupdown_state =
          ::stat(under(root, "/run/network/ifstate." + adapter.name).c_str(), &status) == 0;
      NetworkdLink networkd = read_networkd_link(root, adapter.ifindex);
      // A supplicant matters for Wi-Fi under networkd alone, so for other adapters the units are
      // not searched.
      if (adapter.driver == "iwlwifi" && networkd.managed) {
        networkd.supplicant = enabled_supplicant(root, adapter.name);
        networkd.renamed = networkd.supplicant == "iwd.service" && !iwd_keeps_interface(root);
      }
      box.verdicts.push_back(decide_reload(adapter, networkd, nm, ifupdown, ifupdown_state));
    }
  }
  // Has to follow the loop above, because an interface is marked as reloaded by comparing it with
  // the finished verdicts.
  for (const Interface& interface : interfaces) {
    if (!is_connected(interface))
      continue;
    Connected connected;
    connected.name = interface.name;
    connected.kind = interface_kind(root, interface.name);
    for (const ReloadVerdict& verdict : box.verdicts) {
      if (is_reloaded(verdict) &&
          (verdict.adapter.name == interface.name ||
           goes_with(root, interface.name, connected.kind, verdict.adapter.name)))
        connected.reloaded = true;
    }
    box.connected.push_back(std::move(connected));
  }
  return box;
}

namespace {

std::string verdict_line(const ReloadVerdict& verdict) {
  std::string what;
  switch (verdict.outcome) {
    case Outcome::BroughtBack:
      what = verdict.stack == Stack::Networkd         ? "brought back by systemd-networkd"
             : verdict.stack == Stack::NetworkManager ? "brought back by NetworkManager"
                                                      : "brought back by ifupdown allow-hotplug";
      break;
    // The reason is left out here because reload_report puts it into a warning; for Unknown and
    // NotReloaded this line is the only place where it appears.
    case Outcome::NotBroughtBack:
      what = "not brought back";
      break;
    case Outcome::SparePort:
      what = "spare port (nothing configures it, no carrier)";
      break;
    case Outcome::Unknown:
      what = "unknown: " + verdict.why;
      break;
    case Outcome::NotReloaded:
      what = "not reloaded: " + verdict.why;
      break;
  }
  return "reload: " + verdict.adapter.name + " (" + verdict.adapter.driver + "): " + what;
}

// Whether its stack keeps an address when the carrier goes: while it does,
// the pass and the watcher count the adapter as connected.
std::string carrier_line(const ReloadVerdict& verdict) {
  return "carrier loss: " + verdict.adapter.name + ": " +
         (verdict.loss_seen ? "seen" : "not seen") + " (" + verdict.loss_why + ")";
}

std::uint64_t dhcp_sleep_floor(Stack stack) {
  return stack == Stack::Ifupdown ? kIfupdownDhcpSleepFloorMs : kDhcpSleepFloorMs;
}

// The shortest pause after a reload that lets the adapter come back: 0 when
// any will do.
std::uint64_t sleep_floor(const ReloadVerdict& verdict) {
  // A Wi-Fi adapter has a floor whether or not it uses DHCP, since it must associate first. A
  // wired one with a fixed address has a floor of 0, which no sleeptime is below.
  if (verdict.adapter.driver == "iwlwifi")
    return verdict.stack == Stack::Ifupdown ? kIfupdownWifiSleepFloorMs : kWifiSleepFloorMs;
  return verdict.dhcp ? dhcp_sleep_floor(verdict.stack) : 0;
}

// Called only when sleeptime is below sleep_floor. A wired adapter that gets this far therefore
// uses DHCP, which is why the second text can say so without a test.
std::string too_soon(const std::string& path, const ReloadVerdict& verdict,
                     std::uint64_t sleeptime) {
  if (verdict.adapter.driver == "iwlwifi") {
    return path + ": warning: " + verdict.adapter.name + " is a Wi-Fi adapter and sleeptime " +
           std::to_string(sleeptime) + " ms is below " + std::to_string(sleep_floor(verdict)) +
           " ms: after a reload " +
           (verdict.stack == Stack::Ifupdown
                ? "ifupdown first takes the old interface down, then starts a new supplicant, "
                  "which scans and associates again before any address comes"
                : "its supplicant scans and associates again before any address comes") +
           ", and a shorter pause can unload the adapter again in the middle of it, so every "
           "cycle can fail";
  }
  const std::string head = path + ": warning: " + verdict.adapter.name +
                           " gets its address by DHCP and sleeptime " + std::to_string(sleeptime) +
                           " ms is below " + std::to_string(dhcp_sleep_floor(verdict.stack)) +
                           " ms: ";
  if (verdict.stack == Stack::Ifupdown) {
    return head +
           "after a reload ifupdown first releases the old lease (ifdown, dhclient -r), then "
           "starts a new DHCP client, and a reload while that client runs leaves ifupdown "
           "waiting for the client's timeout (60 s by default), so a shorter pause can fail "
           "every cycle";
  }
  return head +
         "a shorter pause can unload the adapter again while the DHCP client still holds it, "
         "and as \"connected\" means any address, an IPv6 link-local one too, a pass can see "
         "the link back before the lease comes";
}

std::string names_of(const std::vector<std::string>& names) {
  std::string text;
  // "eth0", "eth1" and "wg0" become "eth0, eth1 and wg0"; two names are joined by "and" alone, and
  // an empty list gives "".
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace

ReloadReport reload_report(const std::string& path, const Box& box, std::uint64_t sleeptime,
                           unsigned reloadtries) {
  ReloadReport report;
  const std::string warning = path + ": warning: ";
  std::vector<std::string> connected;
  std::vector<std::string> untouched;
  for (const Connected& interface : box.connected) {
    connected.push_back(interface.name);
    if (!interface.reloaded)
      untouched.push_back(interface.name + " (" + interface.kind + ")");
  }
  std::string line = "connected now:";
  for (const std::string& name : connected)
    line += " " + name;
  report.out.push_back(connected.empty() ? line + " none" : line);
  if (!untouched.empty())
    report.out.push_back("untouched by a reload: " + names_of(untouched));
  std::vector<std::string> reloaded;
  for (const ReloadVerdict& verdict : box.verdicts) {
    if (is_reloaded(verdict))
      reloaded.push_back(verdict.adapter.name);
  }
  // Such an interface answers for the adapters: their loss is never seen.
  if (!untouched.empty() && !reloaded.empty()) {
    report.err.push_back(
        warning + names_of(untouched) +
        (untouched.size() == 1
             ? " counts as connected and no reload takes it down: while it is up with an address"
             : " count as connected and no reload takes them down: while one is up with an "
               "address") +
        ", a pass never sees " + names_of(reloaded) +
        " lost and never repairs; take it down or its address away when it is not needed, or "
        "give it a name holding vpn_orvelta (a pass skips those)");
  }
  // A few files named, then a count: a bad glob must not make a wall.
  constexpr std::size_t kUnreadNamed = 5;
  for (std::size_t i = 0; i < box.unread.size() && i < kUnreadNamed; ++i)
    report.err.push_back(warning + box.unread[i]);
  // With eight unread entries, five are named and this line says "and 3 more files not read".
  if (box.unread.size() > kUnreadNamed) {
    report.err.push_back(warning + "and " + std::to_string(box.unread.size() - kUnreadNamed) +
                         " more files not read");
  }
  if (!box.cut.empty())
    report.err.push_back(warning + "/etc/network/interfaces not read whole: " + box.cut);
  for (const ReloadVerdict& verdict : box.verdicts) {
    report.out.push_back(verdict_line(verdict));
    // The carrier line needs a stack that is sure to configure the adapter or is known to fall
    // short. For a spare port or an unknown case there is nothing to say about its addresses.
    const bool configured =
        verdict.outcome == Outcome::BroughtBack || verdict.outcome == Outcome::NotBroughtBack;
    if (configured && verdict.stack != Stack::None)
      report.out.push_back(carrier_line(verdict));
    if (verdict.outcome == Outcome::NotBroughtBack) {
      report.err.push_back(warning + verdict.adapter.name +
                           ": nothing configures it again after a driver reload, so every "
                           "repair will fail; " +
                           verdict.why);
    } else if (verdict.outcome == Outcome::BroughtBack && reloadtries > 0 &&
               sleeptime < sleep_floor(verdict)) {
      // With reloadtries at 0 the driver is not reloaded, so a short sleeptime does no harm and
      // gives no warning. An adapter that does not come back at all gets the other warning, as a
      // longer pause would not help it.
      report.err.push_back(too_soon(path, verdict, sleeptime));
    }
  }
  return report;
}

}  // namespace orvelta
