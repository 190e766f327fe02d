// SPDX-License-Identifier: MIT
// The POSIX read of a large file, which goes to several threads at once: it
// must deliver exactly what one read would, or fail whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

extern char** environ;

namespace copylaunch {
namespace {

// The helper that reads with threads forbidden, built beside this test.
constexpr const char* ReadProbe = COPYLAUNCH_READ_PROBE;

constexpr std::int64_t MiB = std::int64_t{1} << 20;

class PosixReadTest : public ::testing::Test {
 protected:
  PosixReadTest() : platform_(SystemPlatform(0, nullptr)) {}
  ~PosixReadTest() override {
    if (!path_.empty()) unlink(path_.c_str());
  }

  // A file of that length whose bytes tell every offset apart.
  void MakeSource(std::int64_t length) {
    if (!path_.empty()) unlink(path_.c_str());
    const char* folder = std::getenv("TMPDIR");
    std::string name =
        std::string(folder != nullptr ? folder : "/tmp") + "/readXXXXXX";
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    path_ = name;
    bytes_.resize(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      bytes_[i] = static_cast<char>((i * 131 + i / 4093) % 251);
    }
    ASSERT_EQ(write(fd, bytes_.data(), bytes_.size()),
              static_cast<ssize_t>(bytes_.size()));
    close(fd);
  }

  FileHandle OpenSource() {
    FileHandle handle = -1;
    FilePermissions permissions = 0;
    std::int64_t length = 0;
    EXPECT_TRUE(platform_.OpenSourceFile(path_, handle, permissions));
    EXPECT_TRUE(platform_.MeasureFileLength(handle, length));
    return handle;
  }

  Platform& platform_;
  std::string path_;
  std::string bytes_;
};

TEST_F(PosixReadTest, DeliversExactlyWhatOneReadWould) {
  const struct {
    const char* name;
    std::int64_t length;
    std::uint32_t first;  // read before the large one, from the start
  } cases[] = {
      {"just at the size that goes parallel", 8 * MiB, 0},
      {"many ranges, a tail off a page", 40 * MiB + 3, 0},
      {"after a small read, off every boundary", 24 * MiB + 5, 1000},
  };
  for (const auto& c : cases) {
    MakeSource(c.length);
    const FileHandle handle = OpenSource();
    char* block = platform_.AllocateBlock(c.length + 4096);
    ASSERT_NE(block, nullptr);
    std::uint32_t done = 0;
    if (c.first > 0) {
      ASSERT_TRUE(platform_.ReadFilePart(handle, block, c.first, done));
      ASSERT_EQ(done, c.first);
    }
    const auto rest = static_cast<std::uint32_t>(c.length - c.first);
    EXPECT_TRUE(platform_.ReadFilePart(handle, block + c.first, rest, done))
        << c.name;
    EXPECT_EQ(done, rest) << c.name;
    EXPECT_TRUE(std::memcmp(block, bytes_.data(), bytes_.size()) == 0)
        << c.name;
    // The position moved past what was read, as one read moves it.
    EXPECT_TRUE(platform_.ReadFilePart(handle, block, 4096, done)) << c.name;
    EXPECT_EQ(done, 0u) << c.name;
    EXPECT_TRUE(platform_.CloseFile(handle));
    platform_.ReleaseBlock(block, c.length + 4096);
  }
}

TEST_F(PosixReadTest, ARangeComingUpShortFailsTheWholeRead) {
  MakeSource(20 * MiB + 7);
  const FileHandle handle = OpenSource();
  char* block = platform_.AllocateBlock(24 * MiB);
  ASSERT_NE(block, nullptr);
  std::uint32_t done = 12345;
  EXPECT_FALSE(platform_.ReadFilePart(
      handle, block, static_cast<std::uint32_t>(24 * MiB), done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(platform_.CloseFile(handle));
  platform_.ReleaseBlock(block, 24 * MiB);
}

// The probe runs in a fresh process: see the helper.
TEST_F(PosixReadTest, ThreadsThatCannotStartLeaveTheReadToTheCaller) {
  MakeSource(32 * MiB + 1);
  char* const arguments[] = {const_cast<char*>(ReadProbe),
                             const_cast<char*>(path_.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(
      posix_spawn(&child, ReadProbe, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads still start here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace copylaunch
