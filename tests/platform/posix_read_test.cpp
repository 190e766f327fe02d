// SPDX-License-Identifier: MIT
// The POSIX read of a large file, which goes to several threads at once: it
// must deliver exactly what one read would, or fail whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace copylaunch {
namespace {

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

void* DoNothing(void*) { return nullptr; }

// Address space held to what the process has, so no thread stack can be
// mapped. Answers in the exit status: 0 read whole, 1 not, 77 threads could
// still start here.
int ReadWithNoRoomForThreads(Platform& platform, FileHandle handle,
                             const std::string& bytes) {
  char* block =
      platform.AllocateBlock(static_cast<std::int64_t>(bytes.size()) + 4096);
  if (block == nullptr) return 1;
  char status[4096];
  const int fd = open("/proc/self/status", O_RDONLY);
  const ssize_t got = fd >= 0 ? read(fd, status, sizeof status - 1) : -1;
  if (got <= 0) return 77;
  status[got] = '\0';
  const char* size = std::strstr(status, "VmSize:");
  if (size == nullptr) return 77;
  const rlim_t limit =
      static_cast<rlim_t>(std::strtoull(size + 7, nullptr, 10)) * 1024 +
      64 * 1024;
  const rlimit tight{limit, limit};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 77;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t probe;
  if (pthread_create(&probe, &attributes, DoNothing, nullptr) == 0) return 77;
  std::uint32_t done = 0;
  const auto count = static_cast<std::uint32_t>(bytes.size());
  if (!platform.ReadFilePart(handle, block, count, done) || done != count) {
    return 1;
  }
  return std::memcmp(block, bytes.data(), bytes.size()) == 0 ? 0 : 1;
}

TEST_F(PosixReadTest, ThreadsThatCannotStartLeaveTheReadToTheCaller) {
  MakeSource(32 * MiB + 1);
  const FileHandle handle = OpenSource();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ReadWithNoRoomForThreads(platform_, handle, bytes_));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(platform_.CloseFile(handle));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads still start here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace copylaunch
