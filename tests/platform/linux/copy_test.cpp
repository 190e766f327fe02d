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
#include <utility>
#include <vector>

#include "platform/linux/platform_test.h"
#include "platform/platform.h"

extern char** environ;

namespace copylaunch {
namespace {

// The helper that copies with threads forbidden, built beside this test.
constexpr const char* CopyProbe = COPYLAUNCH_COPY_PROBE;

using LinuxCopyTest = LinuxPlatformTest;

// A file's data as the file system tells it, in order: each range's start
// and end, up to `length`.
using DataRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

DataRanges DataOf(const std::string& path, std::int64_t length) {
  DataRanges ranges;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {{-1, -1}};
  for (off_t at = 0; at < length;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 || data >= length) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    at = std::min<off_t>(hole, length);
    ranges.emplace_back(data, at);
  }
  close(fd);
  return ranges;
}

std::string BytesAt(const std::string& path, std::int64_t offset,
                    std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got =
      fd < 0 ? -1 : pread(fd, bytes.data(), bytes.size(), offset);
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

std::int64_t StorageOf(const std::string& path) {
  struct stat entry {};
  return stat(path.c_str(), &entry) == 0
             ? static_cast<std::int64_t>(entry.st_blocks) * 512
             : -1;
}

// Writes the blocks at their offsets, bytes that tell the offsets apart, and
// sets the length: all else is hole.
bool WriteSparse(
    const std::string& path, std::int64_t length,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& blocks) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool whole = true;
  for (const auto& [offset, size] : blocks) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t at = static_cast<std::size_t>(offset) + i;
      bytes[i] = static_cast<char>((at * 131 + at / 4093) % 251);
    }
    whole = whole && pwrite(fd, bytes.data(), bytes.size(), offset) ==
                         static_cast<ssize_t>(bytes.size());
  }
  whole = whole && ftruncate(fd, length) == 0 && fsync(fd) == 0;
  return close(fd) == 0 && whole;
}

// A sparse source keeps its holes: the copy has the same data at the same
// places, read back as the same bytes, and takes about the same storage,
// whether the kernel copies its ranges (within one disk) or they go through
// a buffer (from tmpfs, which the kernel does not copy onto a disk). The
// length measured is what counts: a source shorter fails, a longer one gives
// only that much.
TEST_F(LinuxCopyTest, ASparseSourceKeepsItsHoles) {
  ASSERT_TRUE(scratch_.made());
  constexpr std::int64_t GiB = std::int64_t{1} << 30;
  const struct {
    const char* name;
    std::int64_t length;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    std::int64_t measured;
    bool kept;
  } cases[] = {
      {"data at the start, middle and end, a trailing hole",
       GiB,
       {{0, 64 << 10}, {512 * MiB, MiB}, {GiB - 2 * MiB, 64 << 10}},
       GiB,
       true},
      {"all hole", 256 * MiB, {}, 256 * MiB, true},
      {"data to the last byte, off a page",
       64 * MiB + 3,
       {{8192, 4096}, {64 * MiB - 4096, 4099}},
       64 * MiB + 3,
       true},
      {"measured short of the file, within its data",
       64 * MiB,
       {{0, 4096}, {32 * MiB, 2 * MiB}},
       33 * MiB + 5,
       true},
      {"measured past the file's end",
       64 * MiB,
       {{0, 4096}},
       64 * MiB + 1,
       false},
      {"all hole, measured past its end", 64 * MiB, {}, 65 * MiB, false},
  };
  std::vector<std::string> places = {scratch_.Path("source")};
  struct statfs shm {};
  constexpr long TmpfsMagic = 0x01021994;
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TmpfsMagic &&
      access("/dev/shm", W_OK) == 0) {
    places.push_back("/dev/shm/copylaunch-sparse-" + std::to_string(getpid()));
  }
  const std::string destination = scratch_.Path("dest");
  for (const std::string& source : places) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + " from " + source;
      ASSERT_TRUE(WriteSparse(source, c.length, c.blocks)) << name;
      ASSERT_EQ(Copy(source, c.measured, destination),
                c.kept ? CopyAnswer::Kept : CopyAnswer::Failed)
          << name;
      if (!c.kept) {
        EXPECT_NE(access(destination.c_str(), F_OK), 0) << name;
        continue;
      }
      struct stat copied {};
      ASSERT_EQ(stat(destination.c_str(), &copied), 0) << name;
      EXPECT_EQ(copied.st_size, c.measured) << name;
      const DataRanges data = DataOf(source, c.measured);
      EXPECT_EQ(DataOf(destination, c.measured), data) << name;
      for (const auto& [start, end] : data) {
        EXPECT_TRUE(BytesAt(destination, start, end - start) ==
                    BytesAt(source, start, end - start))
            << name << " at " << start;
      }
      // Past the last data, a read gives zeros up to the length.
      const std::int64_t tail = data.empty() ? 0 : data.back().second;
      const std::int64_t probe = std::min<std::int64_t>(c.measured - tail, MiB);
      EXPECT_EQ(BytesAt(destination, c.measured - probe, probe),
                std::string(static_cast<std::size_t>(probe), '\0'))
          << name;
      EXPECT_LE(StorageOf(destination), StorageOf(source) + 64 * 1024) << name;
      ASSERT_EQ(unlink(destination.c_str()), 0) << name;
    }
    if (source.rfind("/dev/shm/", 0) == 0) unlink(source.c_str());
  }
  EXPECT_EQ(scratch_.Names(), std::set<std::string>{"source"});
}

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
  EXPECT_EQ(platform_.CopyWholeFile(pipe_ends[0], 5, scratch_.Path("piped"),
                                    0644, nullptr),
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
