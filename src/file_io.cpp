/*
 * Loops over write() until the whole text is out, adding each partial count to the caller's total
 * and retrying calls that a signal cut off.
 */
#include "file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace orvelta {

int write_all(int fd, std::string_view text, std::uint64_t& written) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // Added to, not reset, so one total can span several calls.
    written += static_cast<std::uint64_t>(count);
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int write_all(int fd, std::string_view text) {
  std::uint64_t written = 0;
  return write_all(fd, text, written);
}

}  // namespace orvelta
