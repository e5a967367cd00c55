/*
 * Runs one table of error numbers through the four text functions and compares whole strings. The
 * rows hold the numbers and English messages of Linux with glibc, so another C library or message
 * language would need other rows.
 */
#include "os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace orvelta {
namespace {

TEST(OsError, ShortAndLongForms) {
  struct Case {
    int err;
    const char* message;
    const char* kind;
    const char* short_form;
    const char* long_form;
  };
  // EACCES and EPERM share a kind but keep their own messages. ECHILD is a real error without a
  // case in os_error_kind, and 4242 is no error number at all; both give Uncategorized, and for
  // 4242 the system's message contains the number itself.
  const Case cases[] = {
      {ENOENT, "No such file or directory", "NotFound", "No such file or directory (os error 2)",
       "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {EACCES, "Permission denied", "PermissionDenied", "Permission denied (os error 13)",
       "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
      {EPERM, "Operation not permitted", "PermissionDenied", "Operation not permitted (os error 1)",
       "Os { code: 1, kind: PermissionDenied, message: \"Operation not permitted\" }"},
      {EISDIR, "Is a directory", "IsADirectory", "Is a directory (os error 21)",
       "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"},
      {ENOSPC, "No space left on device", "StorageFull", "No space left on device (os error 28)",
       "Os { code: 28, kind: StorageFull, message: \"No space left on device\" }"},
      {EROFS, "Read-only file system", "ReadOnlyFilesystem", "Read-only file system (os error 30)",
       "Os { code: 30, kind: ReadOnlyFilesystem, message: \"Read-only file system\" }"},
      {ECHILD, "No child processes", "Uncategorized", "No child processes (os error 10)",
       "Os { code: 10, kind: Uncategorized, message: \"No child processes\" }"},
      {4242, "Unknown error 4242", "Uncategorized", "Unknown error 4242 (os error 4242)",
       "Os { code: 4242, kind: Uncategorized, message: \"Unknown error 4242\" }"},
  };
  for (const Case& c : cases) {
    // Adds the error number to a failure, since the expectations are shared by all rows.
    SCOPED_TRACE(c.err);
    EXPECT_EQ(os_error_message(c.err), c.message);
    EXPECT_EQ(os_error_kind(c.err), c.kind);
    EXPECT_EQ(os_error_short(c.err), c.short_form);
    EXPECT_EQ(os_error_long(c.err), c.long_form);
  }
}

}  // namespace
}  // namespace orvelta
