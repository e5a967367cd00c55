/*
 * Checks the system helpers on real pipes, files, links and FIFOs, so the errno values come from
 * the kernel and not from a fake. Several tests also check what a failure leaves behind, such as
 * an unset Fd, an untouched source file or no temporary file. The parser of the kernel's lock
 * table gets fixed text instead, and replace_file runs through a table of cases that each prepare
 * a scratch directory first.
 */
#include "sys_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "test_util.h"

namespace orvelta {
namespace {

using testing::TempDir;

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// F_GETFD fails with EBADF on a number that is not open. The answer holds only while nothing else
// opens a descriptor and gets the same number.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

TEST(Fd, ClosesOnceWhenMovedOrReset) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Fd write_end(ends[1]);
  {
    Fd read_end(ends[0]);
    Fd moved(std::move(read_end));
    EXPECT_FALSE(read_end.valid());  // NOLINT(bugprone-use-after-move): the point
    EXPECT_EQ(ends[0], moved.get());
    EXPECT_TRUE(is_open(ends[0]));
  }
  // Two owners went out of scope, but only `moved` still held the number; the emptied `read_end`
  // closed nothing.
  EXPECT_FALSE(is_open(ends[0]));
  EXPECT_EQ(0, write_end.close_checked());
  EXPECT_FALSE(is_open(ends[1]));
  // The Fd already holds -1, so this EBADF comes from close_checked itself without a system call.
  EXPECT_EQ(EBADF, write_end.close_checked());
}

TEST(ReadWriteAll, MoveEverythingThroughAPipe) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // 3000 bytes fit into an empty pipe, so the write returns although nobody reads yet in this
  // single thread.
  const std::string text(3000, 'x');
  std::uint64_t written = 0;
  ASSERT_EQ(0, write_all(write_end.get(), text, written));
  EXPECT_EQ(text.size(), written);
  // read_all sees end-of-file only once the write end is closed; otherwise it would wait forever.
  write_end.reset();
  std::string content = "kept:";
  ASSERT_EQ(0, read_all(read_end.get(), content));
  EXPECT_EQ("kept:" + text, content);
}

TEST(ReadWriteAll, ReportTheErrorOfTheCall) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  std::string content;
  // The wrong end of a pipe is open but not readable, or not writable, and the kernel answers
  // EBADF for both.
  EXPECT_EQ(EBADF, read_all(write_end.get(), content));
  EXPECT_EQ(EBADF, write_all(read_end.get(), "x"));
}

TEST(CreateDirectories, MakesMissingParentsAndAcceptsExistingOnes) {
  TempDir dir;
  EXPECT_EQ(0, create_directories(dir / "a/b/c"));
  EXPECT_TRUE(is_directory(dir / "a/b/c"));
  EXPECT_EQ(0, create_directories(dir / "a/b/c"));
  // Doubled and trailing slashes: the parents are made first, and the last mkdir finds the
  // directory already there.
  EXPECT_EQ(0, create_directories(dir / "x//y/"));
  EXPECT_TRUE(is_directory(dir / "x/y"));
  EXPECT_EQ(0, create_directories(""));
  EXPECT_EQ(0, create_directories("/"));
}

TEST(CreateDirectories, NamesWhatIsInTheWay) {
  TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "file", ""));
  EXPECT_EQ(EEXIST, create_directories(dir / "file"));
  // mkdir says ENOTDIR here, not ENOENT, so no parent is tried and the error comes back as it is.
  EXPECT_EQ(ENOTDIR, create_directories(dir / "file/sub"));
  // A dangling link exists for mkdir, yet is no directory; stat says why.
  ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));
  EXPECT_EQ(ENOENT, create_directories(dir / "dangling"));
}

TEST(OpenWithStatus, OpensCloseOnExecAndReportsTheSize) {
  TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "log", "12345"));
  Fd fd;
  struct stat status {};
  ASSERT_EQ(0, open_with_status(dir / "log", O_WRONLY | O_APPEND, 0, fd, status));
  EXPECT_EQ(5, status.st_size);
  EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  Fd missing;
  EXPECT_EQ(ENOENT, open_with_status(dir / "missing", O_RDONLY, 0, missing, status));
  EXPECT_FALSE(missing.valid());
}

TEST(LockFile, OneHolderAtATimeNamedByTheKernel) {
  TempDir dir;
  const std::string path = dir / "lock";
  Fd first;
  EXPECT_EQ(LockState::Taken, lock_file(path, first).state);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(FD_CLOEXEC, ::fcntl(first.get(), F_GETFD) & FD_CLOEXEC);

  // flock belongs to the open file, so a second open in this process is
  // refused just as another process would be, and the holder is us.
  Fd second;
  const LockResult busy = lock_file(path, second);
  EXPECT_EQ(LockState::Busy, busy.state);
  EXPECT_EQ(::getpid(), busy.holder);
  EXPECT_FALSE(second.valid());

  // Closed, it is free again.
  first.reset();
  EXPECT_EQ(LockState::Taken, lock_file(path, second).state);
}

TEST(FlockHolder, ReadsTheKernelsLockTable) {
  const dev_t device = makedev(0xfe, 0x00);
  // In "among others" each of the first four lines fails on one field: lock kind, minor number,
  // inode, READ instead of WRITE. The fifth matches and has no newline, which also covers the end
  // of the text.
  const struct {
    const char* name;
    const char* table;
    pid_t holder;
  } cases[] = {
      {"alone", "1: FLOCK  ADVISORY  WRITE 8262 fe:00:10952763 0 EOF\n", 8262},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 11 fe:00:10952763 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 12 fe:01:10952763 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 13 fe:00:10952764 0 EOF\n"
       "4: FLOCK  ADVISORY  READ  14 fe:00:10952763 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 15 fe:00:10952763 0 EOF",
       15},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 8268 fe:00:10952763 0 EOF\n", 0},
      {"empty", "", 0},
      {"cut short", "1: FLOCK  ADVISORY  WRITE 8262 fe:00:109", 0},
      {"pid 0", "1: FLOCK  ADVISORY  WRITE 0 fe:00:10952763 0 EOF\n", 0},
      {"pid too large", "1: FLOCK  ADVISORY  WRITE 4294967296 fe:00:10952763 0 EOF\n", 0},
      {"number overflow", "1: FLOCK  ADVISORY  WRITE 99999999999999999999999 fe:00:1 0 EOF\n", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.holder, flock_holder(c.table, device, 10952763)) << c.name;
  // Minor numbers above 255 print as more hex digits.
  EXPECT_EQ(
      7, flock_holder("9: FLOCK  ADVISORY  WRITE 7 103:1a2:5 0 EOF\n", makedev(0x103, 0x1a2), 5));
}

TEST(LockFile, NamesWhyItCouldNotLock) {
  TempDir dir;
  ASSERT_EQ(0, ::mkdir((dir / "directory").c_str(), 0755));
  ASSERT_EQ(0, ::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()));
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0644));
  const struct {
    const char* name;
    int error;
  } cases[] = {
      {"missing/lock", ENOENT},
      {"directory", EISDIR},
      // Never follows a link to create or cut another file.
      {"link", ELOOP},
      // Opened without waiting for a writer, and refused.
      {"fifo", EINVAL},
      {"/dev/null", EINVAL},
  };
  for (const auto& c : cases) {
    Fd held;
    const std::string path = c.name[0] == '/' ? std::string(c.name) : dir / c.name;
    const LockResult result = lock_file(path, held);
    EXPECT_EQ(LockState::Failed, result.state) << c.name;
    EXPECT_EQ(c.error, result.error) << c.name;
    // A descriptor opened before the type check must not reach the caller.
    EXPECT_FALSE(held.valid()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(Paths, ParentDirectoryAndJoin) {
  const struct {
    const char* path;
    const char* parent;
  } parents[] = {{"a/b", "a"}, {"/a/b", "/a"}, {"/a", "/"}, {"a", "."}, {"", "."}};
  for (const auto& c : parents)
    EXPECT_EQ(c.parent, parent_directory(c.path)) << c.path;
  EXPECT_EQ("/d/f", join_path("/d", "f"));
  EXPECT_EQ("/d/f", join_path("/d/", "f"));
  EXPECT_EQ("f", join_path("", "f"));
}

TEST(ReadFile, AppendsTheWholeFileOrNamesTheError) {
  TempDir dir;
  // More than one 4096-byte buffer in read_all: 100000 bytes take at least 25 reads.
  const std::string big(100000, 'x');
  ASSERT_TRUE(testing::write_file(dir / "big", big));
  std::string content = "kept:";
  EXPECT_EQ(0, read_file(dir / "big", content));
  EXPECT_EQ("kept:" + big, content);
  EXPECT_EQ(ENOENT, read_file(dir / "missing", content));
  EXPECT_EQ(EISDIR, read_file(dir.path, content));
  // A FIFO nobody writes, a device: refused at once, never waited on.
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0644));
  EXPECT_EQ(EINVAL, read_file(dir / "fifo", content));
  EXPECT_EQ(EINVAL, read_file("/dev/zero", content));
  // None of the four refused reads added anything to `content`.
  EXPECT_EQ("kept:" + big, content);
}

TEST(MoveFile, RenamesOrCopiesAndKeepsThePermissions) {
  TempDir dir;
  // The 0600 travels from "a" to "b" with the rename and from "b" to "c" with copy_file, which the
  // check on "c" below relies on.
  ASSERT_TRUE(testing::write_file(dir / "a", "first", 0600));
  ASSERT_TRUE(testing::write_file(dir / "b", "old"));
  EXPECT_EQ(0, move_file(dir / "a", dir / "b"));
  EXPECT_EQ(std::optional<std::string>("first"), testing::read_file(dir / "b"));
  EXPECT_EQ(std::nullopt, testing::read_file(dir / "a"));
  EXPECT_EQ(0, move_file(dir / "a", dir / "b"));  // nothing to move
  // The copy a move falls back to when rename cannot.
  EXPECT_EQ(0, copy_file(dir / "b", dir / "c"));
  EXPECT_EQ(std::optional<std::string>("first"), testing::read_file(dir / "c"));
  struct stat status {};
  ASSERT_EQ(0, ::stat((dir / "c").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  EXPECT_EQ(ENOENT, copy_file(dir / "missing", dir / "d"));
  // A directory in the way: rename refuses, and so does the copy.
  ASSERT_EQ(0, ::mkdir((dir / "dir").c_str(), 0755));
  // rename fails with EISDIR, then copy_file cannot open the directory for writing and returns
  // EISDIR too, so the source is not unlinked.
  EXPECT_EQ(EISDIR, move_file(dir / "c", dir / "dir"));
  EXPECT_EQ(std::optional<std::string>("first"), testing::read_file(dir / "c"));
}

struct ReplaceCase {
  const char* name;
  // Returns nothing, because the ASSERT macros leave the function with a plain return; a failure
  // there ends only this function, not the test body.
  std::function<void(const TempDir&)> arrange;  // what is there before
  ReplaceStep failed;
  int error;
  std::optional<std::string> content_after;  // of the file, when it is one
};

// gtest finds this by name and prints the case's name instead of its raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceFileTest : public ::testing::TestWithParam<ReplaceCase> {};

// On a real file system: the old file or the new one, never a mix, and no
// temporary file left behind in any case.
TEST_P(ReplaceFileTest, LeavesTheOldFileOrTheNewOne) {
  const ReplaceCase& c = GetParam();
  TempDir dir;
  c.arrange(dir);
  const std::string path = dir / "reboots";
  // The umask belongs to the whole process, so it is fixed for this one call and put back at once.
  // With 022 a new file gets 0666 less 022, that is 0644.
  const mode_t umask_before = ::umask(022);
  const ReplaceResult result = replace_file(path, "7");
  ::umask(umask_before);
  EXPECT_EQ(c.failed, result.failed);
  EXPECT_EQ(c.error, result.error);
  // No value is expected when no regular file can be read there: the directory is gone, or the
  // path is itself a directory.
  EXPECT_EQ(c.content_after, testing::read_file(path));
  struct stat status {};
  // lstat looks at the name itself, so a leftover link would count as well.
  EXPECT_NE(0, ::lstat(replace_temp_path(path).c_str(), &status));
  if (result.failed == ReplaceStep::None) {
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);  // 0666 less the umask
  }
}

// The last argument turns each name into a test name suffix, so names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceFileTest,
    ::testing::Values(
        ReplaceCase{"New", [](const TempDir&) {}, ReplaceStep::None, 0, "7"},
        ReplaceCase{"ReplacesTheOld",
                    [](const TempDir& d) { ASSERT_TRUE(testing::write_file(d / "reboots", "12")); },
                    ReplaceStep::None, 0, "7"},
        // A crash left the temporary file: it is taken over.
        ReplaceCase{"StaleTemporary",
                    [](const TempDir& d) {
                      ASSERT_TRUE(testing::write_file(d / "reboots", "1"));
                      // Longer than the new content, so without O_TRUNC the result would be "7unk
                      // junk".
                      ASSERT_TRUE(testing::write_file(d / "reboots.new", "junk junk"));
                    },
                    ReplaceStep::None, 0, "7"},
        ReplaceCase{"DirectoryMissing",
                    [](const TempDir& d) { ASSERT_EQ(0, ::rmdir(d.path.c_str())); },
                    ReplaceStep::Create, ENOENT, std::nullopt},
        // The write fails: the temporary leads to a full device.
        ReplaceCase{"WriteFails",
                    [](const TempDir& d) {
                      ASSERT_TRUE(testing::write_file(d / "reboots", "1"));
                      // Opening through the link succeeds, since /dev/full fails only on write,
                      // with ENOSPC. The cleanup then removes the link, and the old "1" stays.
                      ASSERT_EQ(0, ::symlink("/dev/full", (d / "reboots.new").c_str()));
                    },
                    ReplaceStep::Write, ENOSPC, "1"},
        // Nothing can replace a directory: the path would never hold the file.
        ReplaceCase{"DirectoryInTheWay",
                    [](const TempDir& d) {
                      ASSERT_EQ(0, ::mkdir((d / "reboots").c_str(), 0755));
                      ASSERT_TRUE(testing::write_file(d / "reboots/inside", "kept"));
                    },
                    ReplaceStep::Rename, EISDIR, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvelta
