// SPDX-License-Identifier: MIT
// The Linux file calls on paths: whether the old destination may be replaced,
// and the identity of what a path reaches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/linux/platform_test.h"
#include "platform/platform.h"

namespace copylaunch {
namespace {

using LinuxFilesTest = LinuxPlatformTest;

// Nothing is deleted: the old file stands under its name, bytes and all,
// until the copy's rename replaces it whole. A name gone already (ENOENT)
// is cleared too; a directory is refused for now, to be tried again.
TEST_F(LinuxFilesTest, TheOldFileStandsUntilTheCopyReplacesIt) {
  ASSERT_TRUE(scratch_.made());
  const std::string old = Pattern(8 * MiB);
  ASSERT_TRUE(WriteFile(scratch_.Path("old"), old));
  EXPECT_EQ(platform_.RemoveFile(scratch_.Path("old")), RemovalAnswer::Cleared);
  EXPECT_EQ(Contents(scratch_.Path("old")), old);
  EXPECT_EQ(platform_.RemoveFile(scratch_.Path("missing")),
            RemovalAnswer::Cleared);
  EXPECT_EQ(platform_.RemoveFile(scratch_.Path("missing/old")),
            RemovalAnswer::Cleared);
  ASSERT_EQ(mkdir(scratch_.Path("folder").c_str(), 0755), 0);
  EXPECT_EQ(platform_.RemoveFile(scratch_.Path("folder")),
            RemovalAnswer::Refused);
  ASSERT_EQ(rmdir(scratch_.Path("folder").c_str()), 0);
  const std::string source = Pattern(3 * MiB).substr(5);
  ASSERT_TRUE(WriteFile(scratch_.Path("source"), source));
  EXPECT_EQ(
      Copy(scratch_.Path("source"), static_cast<std::int64_t>(source.size()),
           scratch_.Path("old")),
      CopyAnswer::Kept);
  EXPECT_EQ(Contents(scratch_.Path("old")), source);
  EXPECT_EQ(scratch_.Names(), (std::set<std::string>{"old", "source"}));
}

// Only a path that reaches no entry is no such entry; a path the system
// refuses for any other reason cannot be told.
TEST_F(LinuxFilesTest, IdentityCallsTellAMissingEntryFromOneTheyCannotPlace) {
  ASSERT_TRUE(scratch_.made());
  ASSERT_TRUE(WriteFile(scratch_.Path("file"), "bytes"));
  ASSERT_EQ(symlink("nowhere", scratch_.Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", scratch_.Path("loop").c_str()), 0);
  const IdentityAnswer Known = IdentityAnswer::Known;
  const IdentityAnswer NoSuchEntry = IdentityAnswer::NoSuchEntry;
  const IdentityAnswer CannotTell = IdentityAnswer::CannotTell;
  const struct {
    std::string path;
    IdentityAnswer file;
    IdentityAnswer entry;
  } cases[] = {
      {scratch_.Path("file"), Known, Known},
      {scratch_.Path("missing"), NoSuchEntry, NoSuchEntry},
      {scratch_.Path("missing/inside"), NoSuchEntry, NoSuchEntry},
      {scratch_.Path("file/inside"), NoSuchEntry, NoSuchEntry},
      {scratch_.Path("dangling"), NoSuchEntry, Known},
      {scratch_.Path("loop"), CannotTell, Known},
      {scratch_.Path(std::string(300, 'n')), CannotTell, CannotTell},
  };
  for (const auto& c : cases) {
    FileIdentity identity;
    EXPECT_EQ(platform_.IdentifyFile(c.path, identity), c.file) << c.path;
    EXPECT_EQ(platform_.IdentifyEntry(c.path, identity), c.entry) << c.path;
  }
}

}  // namespace
}  // namespace copylaunch
