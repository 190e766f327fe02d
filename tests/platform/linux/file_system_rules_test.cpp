// SPDX-License-Identifier: MIT
// The kinds of file system the Linux platform tells apart, on every host.
#include "platform/linux/file_system_rules.h"

#include <gtest/gtest.h>

namespace copylaunch::linux_platform {
namespace {

TEST(FileSystemRulesTest, NamesTheFileSystemsChosenApart) {
  EXPECT_EQ(KindOfFileSystem(0x01021994), FileSystemKind::Memory);
  EXPECT_EQ(KindOfFileSystem(0x858458F6), FileSystemKind::Memory);  // ramfs
  EXPECT_EQ(KindOfFileSystem(0x65735546), FileSystemKind::Fuse);
  EXPECT_EQ(KindOfFileSystem(0xEF53), FileSystemKind::Disk);      // ext4
  EXPECT_EQ(KindOfFileSystem(0x58465342), FileSystemKind::Disk);  // XFS
}

TEST(FileSystemRulesTest, TellsWhereAnotherMachinesLockMayNotShow) {
  const struct {
    std::uint64_t magic;
    bool seen;
  } cases[] = {
      {0xEF53, true},      {0x58465342, true},  {0x9123683E, true},   // btrfs
      {0x01021994, true},  {0x65735546, false}, {0x6969, false},      // NFS
      {0xFE534D42, false}, {0xFF534D42, false}, {0x01021997, false},  // 9P
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocksSeenByEveryWriter(c.magic), c.seen) << std::hex << c.magic;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
