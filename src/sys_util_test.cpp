#include "sys_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_util.h"

namespace orvelta {
namespace {

using testing::TempDir;

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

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
  EXPECT_FALSE(is_open(ends[0]));
  EXPECT_EQ(0, write_end.close_checked());
  EXPECT_FALSE(is_open(ends[1]));
  EXPECT_EQ(EBADF, write_end.close_checked());
}

TEST(ReadWriteAll, MoveEverythingThroughAPipe) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  const std::string text(3000, 'x');
  std::uint64_t written = 0;
  ASSERT_EQ(0, write_all(write_end.get(), text, written));
  EXPECT_EQ(text.size(), written);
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
  EXPECT_EQ(EBADF, read_all(write_end.get(), content));
  EXPECT_EQ(EBADF, write_all(read_end.get(), "x"));
}

TEST(CreateDirectories, MakesMissingParentsAndAcceptsExistingOnes) {
  TempDir dir;
  EXPECT_EQ(0, create_directories(dir / "a/b/c"));
  EXPECT_TRUE(is_directory(dir / "a/b/c"));
  EXPECT_EQ(0, create_directories(dir / "a/b/c"));
  EXPECT_EQ(0, create_directories(dir / "x//y/"));
  EXPECT_TRUE(is_directory(dir / "x/y"));
  EXPECT_EQ(0, create_directories(""));
  EXPECT_EQ(0, create_directories("/"));
}

TEST(CreateDirectories, NamesWhatIsInTheWay) {
  TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "file", ""));
  EXPECT_EQ(EEXIST, create_directories(dir / "file"));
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

}  // namespace
}  // namespace orvelta
