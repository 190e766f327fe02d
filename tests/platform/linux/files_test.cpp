// SPDX-License-Identifier: MIT
// The Linux file calls on paths: the deletion of the old destination and the
// identity of what a path reaches.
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

// The deleted file's name is gone when the deletion answers, however long
// the freeing of its storage goes on. A deletion that finds the name gone
// already (ENOENT) has cleared it too; one refused (a directory) has not.
TEST_F(LinuxFilesTest, ARemovedFileIsGoneWhenTheDeletionAnswers) {
  ASSERT_TRUE(scratch_.made());
  ASSERT_TRUE(WriteFile(scratch_.Path("old"), Pattern(8 * MiB)));
  EXPECT_TRUE(platform_.RemoveFile(scratch_.Path("old")));
  EXPECT_EQ(scratch_.Names(), std::set<std::string>{});
  EXPECT_TRUE(platform_.RemoveFile(scratch_.Path("old")));
  EXPECT_TRUE(platform_.RemoveFile(scratch_.Path("missing/old")));
  ASSERT_EQ(mkdir(scratch_.Path("folder").c_str(), 0755), 0);
  EXPECT_FALSE(platform_.RemoveFile(scratch_.Path("folder")));
  EXPECT_EQ(scratch_.Names(), std::set<std::string>{"folder"});
  ASSERT_EQ(rmdir(scratch_.Path("folder").c_str()), 0);
  ASSERT_TRUE(WriteFile(scratch_.Path("source"), Pattern(3 * MiB)));
  EXPECT_EQ(Copy(scratch_.Path("source"), 3 * MiB, scratch_.Path("old")),
            CopyAnswer::Kept);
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
