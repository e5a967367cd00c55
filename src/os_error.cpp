/*
 * Turns an errno value into text. os_error_message gets the system's wording from strerror_r, and
 * the short and long forms wrap that wording together with the number. The long form also adds the
 * name that os_error_kind picks from its switch. No state is shared: the number is passed in, so
 * errno itself is not read here.
 */
#include "os_error.h"

#include <cerrno>
#include <cstring>

namespace orvelta {

std::string os_error_message(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  // The text may lie in the local buffer, so it is copied into a string before the function
  // returns.
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

std::string os_error_short(int err) {
  return os_error_message(err) + " (os error " + std::to_string(err) + ")";
}

// The views point at string literals, so they stay valid after the call.
std::string_view os_error_kind(int err) {
  switch (err) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    // On Linux EWOULDBLOCK is the same number, so a case of its own would be a duplicate label.
    case EAGAIN:
      return "WouldBlock";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case ENOSPC:
      return "StorageFull";
    case ESPIPE:
      return "NotSeekable";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case E2BIG:
      return "ArgumentListTooLong";
    case EINTR:
      return "Interrupted";
    case ENOSYS:
      return "Unsupported";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

// Appends step by step because the kind is a string_view, which += accepts directly.
std::string os_error_long(int err) {
  std::string text = "Os { code: ";
  text += std::to_string(err);
  text += ", kind: ";
  text += os_error_kind(err);
  text += ", message: \"";
  text += os_error_message(err);
  text += "\" }";
  return text;
}

}  // namespace orvelta
