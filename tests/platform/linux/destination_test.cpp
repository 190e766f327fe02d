// SPDX-License-Identifier: MIT
// The Linux destination: written where no one sees it and named by one
// rename once whole, so its path names nothing or a complete copy.
#include "platform/linux/destination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/linux/destination_rules.h"
#include "platform/linux/platform_test.h"
#include "platform/platform.h"

namespace copylaunch {
namespace {

class LinuxDestinationTest : public LinuxPlatformTest {
 protected:
  void Write(FileHandle handle, const std::string& bytes) {
    std::uint32_t done = 0;
    ASSERT_TRUE(platform_.WriteFilePart(
        handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), done));
    ASSERT_EQ(done, bytes.size());
  }
};

TEST_F(LinuxDestinationTest, NamedOnlyOncePlacedWithTheAskedBits) {
  ASSERT_TRUE(scratch_.made());
  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("dest"), 0750, handle));
  Write(handle, "whole copy");
  EXPECT_EQ(Names().count("dest"), 0u);
  ASSERT_TRUE(platform_.KeepDestinationFile(handle, Path("dest")));
  EXPECT_EQ(Names(), std::set<std::string>{"dest"});
  EXPECT_EQ(Contents(Path("dest")), "whole copy");
  struct stat entry {};
  ASSERT_EQ(stat(Path("dest").c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 07777, 0750u);
}

TEST_F(LinuxDestinationTest, ClosedWithoutPlacingLeavesNothing) {
  ASSERT_TRUE(scratch_.made());
  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("dest"), 0644, handle));
  Write(handle, "a part");
  EXPECT_TRUE(platform_.CloseFile(handle));
  EXPECT_EQ(Names(), std::set<std::string>{});
}

// A destination that is made again, or goes, before it was kept or
// discarded is discarded then, leaving nothing, and counted for the tests.
TEST_F(LinuxDestinationTest, OneNeitherKeptNorDiscardedLeavesNothing) {
  ASSERT_TRUE(scratch_.made());
  {
    linux_platform::Destination destination;
    for (const char* name : {"first", "second"}) {
      FileHandle handle = -1;
      ASSERT_TRUE(destination.Create(Path(name), 0644, handle)) << name;
      Write(handle, name);
    }
    EXPECT_EQ(linux_platform::Destination::Unfinished(), unfinished_ + 1);
  }
  EXPECT_EQ(linux_platform::Destination::Unfinished(), unfinished_ + 2);
  EXPECT_EQ(Names(), std::set<std::string>{});
  unfinished_ = linux_platform::Destination::Unfinished();
}

// A program still running from the old copy keeps its file: the new one
// takes the name, the old file is never opened for writing or emptied.
TEST_F(LinuxDestinationTest, PlacingReplacesTheFileAtThePathWithoutWritingIt) {
  ASSERT_TRUE(scratch_.made());
  const int old_fd =
      open(Path("dest").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(write(old_fd, "old", 3), 3);
  close(old_fd);
  const int held = open(Path("dest").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("dest"), 0755, handle));
  Write(handle, "new copy");
  ASSERT_TRUE(platform_.KeepDestinationFile(handle, Path("dest")));

  char old[8] = {};
  EXPECT_EQ(pread(held, old, sizeof old, 0), 3);
  EXPECT_EQ(std::string(old), "old");
  close(held);
  EXPECT_EQ(Contents(Path("dest")), "new copy");
  EXPECT_EQ(Names(), std::set<std::string>{"dest"});
}

TEST_F(LinuxDestinationTest, APathThatCannotTakeTheFileLeavesNothingOfIt) {
  ASSERT_TRUE(scratch_.made());
  ASSERT_EQ(mkdir(Path("directory").c_str(), 0755), 0);
  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("directory"), 0644, handle));
  Write(handle, "copy");
  EXPECT_FALSE(platform_.KeepDestinationFile(handle, Path("directory")));
  EXPECT_EQ(Names(), std::set<std::string>{"directory"});

  const std::string cannot_be_made[] = {
      "", Path("missing/dest"), Path("directory/"), Path("directory/..")};
  for (const std::string& path : cannot_be_made) {
    FileHandle refused = -1;
    EXPECT_FALSE(platform_.CreateDestinationFile(path, 0644, refused)) << path;
  }
  EXPECT_EQ(Names(), std::set<std::string>{"directory"});
}

// What a run that died left at the destination's hidden names goes with the
// next run's copy; a file another run still holds locked, whatever is no
// plain file, another destination's names and anything that only looks like
// one of ours stay. On a local file system a free lock proves a run dead.
TEST_F(LinuxDestinationTest, SweepsAwayOnlyWhatDeadRunsLeft) {
  ASSERT_TRUE(scratch_.made());
  const auto make = [&](const std::string& name, const std::string& bytes) {
    const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  using linux_platform::HiddenNameFor;
  const std::string dead = HiddenNameFor("dest", 0);
  const std::string live = HiddenNameFor("dest", 1);
  const std::string link = HiddenNameFor("dest", 2);
  const std::string folder = HiddenNameFor("dest", 3);
  const std::string others = HiddenNameFor("other", 0);
  make(dead, "a dead run's whole copy");
  make(others, "another destination's dead run");
  make(".copylaunch-0123456789AB", "not a name the tool draws");
  make("notes.copylaunch-0123456789ab", "the user's");
  make("target", "a symbolic link's target");
  ASSERT_EQ(symlink("target", Path(link).c_str()), 0);
  ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
  make(live, "a live run's part");
  const int held = open(Path(live).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("dest"), 0644, handle));
  Write(handle, "copy");
  ASSERT_TRUE(platform_.KeepDestinationFile(handle, Path("dest")));
  close(held);

  EXPECT_EQ(Names(),
            (std::set<std::string>{"dest", others, ".copylaunch-0123456789AB",
                                   "notes.copylaunch-0123456789ab", "target",
                                   link, folder, live}));
  EXPECT_EQ(Contents(Path("dest")), "copy");
  EXPECT_EQ(Contents(Path("target")), "a symbolic link's target");
  EXPECT_EQ(Contents(Path(live)), "a live run's part");
}

// The file being written holds its lock until it has its path, so a sweep
// of another run at any point before that passes it by.
TEST_F(LinuxDestinationTest, TheFileBeingWrittenIsLockedUntilItIsNamed) {
  ASSERT_TRUE(scratch_.made());
  FileHandle handle = -1;
  ASSERT_TRUE(platform_.CreateDestinationFile(Path("dest"), 0644, handle));
  Write(handle, "copy");
  char self[40];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d",
                      static_cast<int>(handle));
  const int other = open(self, O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_TRUE(platform_.KeepDestinationFile(handle, Path("dest")));
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_EQ(Names(), std::set<std::string>{"dest"});
}

// A Keep holds the file it named: the launch starts that file even once the
// path names another. The descriptor neither reads nor writes (a program
// started through it would find its file busy) and is not inherited; a Keep
// that failed holds none.
TEST_F(LinuxDestinationTest, KeepHoldsTheFileItNamedWhateverThePathBecomes) {
  ASSERT_TRUE(scratch_.made());
  linux_platform::Destination destination;
  linux_platform::Freeing freeing;
  FileHandle handle = -1;
  ASSERT_TRUE(destination.Create(Path("dest"), 0755, handle));
  Write(handle, "this run's copy");
  ASSERT_TRUE(destination.Keep(handle, Path("dest"), freeing));
  struct stat named {};
  ASSERT_EQ(stat(Path("dest").c_str(), &named), 0);
  const int other =
      open(Path("other").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
  ASSERT_GE(other, 0);
  close(other);
  ASSERT_EQ(rename(Path("other").c_str(), Path("dest").c_str()), 0);

  const linux_platform::Descriptor kept = destination.TakeKept();
  ASSERT_TRUE(kept.valid());
  EXPECT_FALSE(destination.TakeKept().valid());
  struct stat held {};
  ASSERT_EQ(fstat(kept.get(), &held), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(held.st_dev, named.st_dev);
  EXPECT_EQ(fcntl(kept.get(), F_GETFL) & O_PATH, O_PATH);
  EXPECT_EQ(fcntl(kept.get(), F_GETFD), FD_CLOEXEC);
  char self[40];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", kept.get());
  EXPECT_EQ(Contents(self), "this run's copy");

  ASSERT_EQ(mkdir(Path("directory").c_str(), 0755), 0);
  ASSERT_TRUE(destination.Create(Path("directory"), 0644, handle));
  Write(handle, "copy");
  EXPECT_FALSE(destination.Keep(handle, Path("directory"), freeing));
  EXPECT_FALSE(destination.TakeKept().valid());
}

}  // namespace
}  // namespace copylaunch
