// Whole writes to a descriptor, resumed after short writes and EINTR.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvelta {

// Writes all of `text` to `fd`; 0 or errno. `written` counts what got there,
// also when the write fails part way.
int write_all(int fd, std::string_view text, std::uint64_t& written);
int write_all(int fd, std::string_view text);

}  // namespace orvelta
