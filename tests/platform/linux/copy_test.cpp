// SPDX-License-Identifier: MIT
// The Linux platform's own copy, whichever way it takes (the clone, the
// direct writes, the kernel's copy, the stream), into a destination named
// only once whole. It must deliver exactly the measured length, or fail
// leaving nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/linux/platform_test.h"
#include "platform/platform.h"

extern char** environ;

namespace copylaunch {
namespace {

// The helper that copies with threads forbidden, built beside this test.
constexpr const char* CopyProbe = COPYLAUNCH_COPY_PROBE;

using LinuxCopyTest = LinuxPlatformTest;

TEST_F(LinuxCopyTest, CopiesExactlyTheLengthWithTheAskedBits) {
  ASSERT_TRUE(scratch_.made());
  const struct {
    const char* name;
    std::int64_t length;
  } cases[] = {
      {"one byte", 1},
      {"one page", 4096},
      {"just under one buffer", 2 * MiB - 1},
      {"one buffer and a byte", 2 * MiB + 1},
      {"more buffers than the ring, a tail off a page", 40 * MiB + 3},
  };
  for (const auto& c : cases) {
    const std::string bytes = Pattern(c.length);
    ASSERT_TRUE(WriteFile(scratch_.Path("source"), bytes));
    EXPECT_EQ(
        Copy(scratch_.Path("source"), c.length, scratch_.Path("dest"), 0751),
        CopyAnswer::Kept)
        << c.name;
    EXPECT_TRUE(ScratchDirectory::Contents(scratch_.Path("dest")) == bytes)
        << c.name;
    EXPECT_EQ(scratch_.Names(), (std::set<std::string>{"dest", "source"}))
        << c.name;
    struct stat entry {};
    ASSERT_EQ(stat(scratch_.Path("dest").c_str(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 0777, 0751u & ~0022u) << c.name;
  }
}

// The length was measured before the copy: a source that has grown since
// gives only that much, one that has shrunk fails the copy.
TEST_F(LinuxCopyTest, ASourceThatChangedLengthSinceItWasMeasured) {
  ASSERT_TRUE(scratch_.made());
  const std::string bytes = Pattern(12 * MiB + 5);
  ASSERT_TRUE(WriteFile(scratch_.Path("source"), bytes));
  EXPECT_EQ(Copy(scratch_.Path("source"), 9 * MiB + 1, scratch_.Path("dest")),
            CopyAnswer::Kept);
  EXPECT_TRUE(ScratchDirectory::Contents(scratch_.Path("dest")) ==
              bytes.substr(0, 9 * MiB + 1));

  for (const std::int64_t longer :
       {12 * MiB + 6, 20 * MiB, std::int64_t{1} << 33}) {
    ASSERT_EQ(unlink(scratch_.Path("dest").c_str()), 0);
    EXPECT_EQ(Copy(scratch_.Path("source"), longer, scratch_.Path("dest")),
              CopyAnswer::Failed)
        << longer;
    EXPECT_EQ(scratch_.Names(), std::set<std::string>{"source"}) << longer;
    ASSERT_TRUE(WriteFile(scratch_.Path("dest"), "placeholder"));
  }
}

TEST_F(LinuxCopyTest, ACopyThatCannotBeMadeLeavesNothing) {
  ASSERT_TRUE(scratch_.made());
  ASSERT_TRUE(WriteFile(scratch_.Path("source"), Pattern(5 * MiB)));
  ASSERT_EQ(mkdir(scratch_.Path("directory").c_str(), 0755), 0);
  for (const std::string& path : {scratch_.Path("missing/dest"),
                                  scratch_.Path("directory/"), std::string()}) {
    EXPECT_EQ(Copy(scratch_.Path("source"), 5 * MiB, path), CopyAnswer::Failed)
        << path;
  }
  EXPECT_EQ(scratch_.Names(), (std::set<std::string>{"directory", "source"}));

  // A source that cannot be read at offsets: nothing of it is left.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "bytes", 5), 5);
  EXPECT_EQ(
      platform_.CopyWholeFile(pipe_ends[0], 5, scratch_.Path("piped"), 0644),
      CopyAnswer::Failed);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(scratch_.Names(), (std::set<std::string>{"directory", "source"}));
}

// Within one tmpfs the stream copies, as from one file system to another.
TEST_F(LinuxCopyTest, CopiesWithinAMemoryFileSystem) {
  constexpr long TmpfsMagic = 0x01021994;
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TmpfsMagic ||
      access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable tmpfs at /dev/shm";
  }
  const std::string source =
      "/dev/shm/copylaunch-test-" + std::to_string(getpid());
  const std::string destination = source + "-dest";
  const std::string bytes = Pattern(6 * MiB + 9);
  ASSERT_TRUE(WriteFile(source, bytes));
  EXPECT_EQ(Copy(source, 6 * MiB + 9, destination), CopyAnswer::Kept);
  EXPECT_TRUE(ScratchDirectory::Contents(destination) == bytes);
  EXPECT_EQ(Copy(source, 6 * MiB + 10, destination + "2"), CopyAnswer::Failed);
  EXPECT_NE(access((destination + "2").c_str(), F_OK), 0);
  unlink(source.c_str());
  unlink(destination.c_str());
}

// The probe runs in a fresh process: see the helper.
TEST_F(LinuxCopyTest, ThreadsThatCannotStartLeaveTheCopyToTheCaller) {
  ASSERT_TRUE(scratch_.made());
  const std::string bytes = Pattern(32 * MiB + 1);
  ASSERT_TRUE(WriteFile(scratch_.Path("source"), bytes));
  const std::string source = scratch_.Path("source");
  const std::string destination = scratch_.Path("dest");
  char* const arguments[] = {const_cast<char*>(CopyProbe),
                             const_cast<char*>(source.c_str()),
                             const_cast<char*>(destination.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(
      posix_spawn(&child, CopyProbe, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads still start here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ScratchDirectory::Contents(destination) == bytes);
}

}  // namespace
}  // namespace copylaunch
