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
      {0xEF53, true},      {0x58465342, true},   // ext4, XFS
      {0x9123683E, true},  {0x01021994, true},   // btrfs, tmpfs
      {0x4D44, true},      {0x65735546, false},  // FAT, FUSE
      {0x6969, false},     {0xFE534D42, false},  // NFS, SMB2
      {0xFF534D42, false}, {0x01021997, false},  // CIFS, 9P
      {0x786F4256, false}, {0x7461636F, false},  // vboxsf, OCFS2
      {0x19830326, false}, {0, false},           // BeeGFS, unknown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocksSeenByEveryWriter(c.magic), c.seen) << std::hex << c.magic;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
