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

}  // namespace
}  // namespace copylaunch::linux_platform
