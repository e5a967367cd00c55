// Text forms of a system error number (errno).
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

// The system's message for `err` (strerror), e.g. "No such file or directory".
std::string os_error_message(int err);

// Short form: "No such file or directory (os error 2)".
std::string os_error_short(int err);

// Kind name of an error number: "NotFound", "PermissionDenied", ... "Uncategorized".
std::string_view os_error_kind(int err);

// Long form: Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string os_error_long(int err);

}  // namespace orvelta
