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

TEST(FileSystemRulesTest, TellsTheKernelsMadeUpFilesFromStoredOnes) {
  const struct {
    std::uint64_t magic;
    bool made_up;
    const char* name;
  } cases[] = {
      {0x9FA0, true, "procfs"},
      {0x62656572, true, "sysfs"},
      {0x64626720, true, "debugfs"},
      {0x74726163, true, "tracefs"},
      {0x73636673, true, "securityfs"},
      {0x62656570, true, "configfs"},
      {0x0027E0EB, true, "cgroup"},
      {0x63677270, true, "cgroup2"},
      {0xDE5E81E4, true, "efivarfs"},
      {0xCAFE4A11, true, "bpf"},
      {0x6165676C, true, "pstore"},
      {0xF97CFF8C, true, "selinuxfs"},
      {0x5A3C69F0, true, "apparmorfs"},
      {0x6E736673, true, "nsfs"},
      {0x09041934, true, "anonymous inodes"},
      {0x19800202, true, "mqueue"},
      // /dev is devtmpfs, which statfs names as tmpfs: its devices are
      // refused by their type, its files hold what they say.
      {0x01021994, false, "tmpfs"},
      {0x858458F6, false, "ramfs"},
      {0x958458F6, false, "hugetlbfs"},
      {0xEF53, false, "ext4"},
      {0x58465342, false, "XFS"},
      {0x9123683E, false, "btrfs"},
      {0x794C7630, false, "overlayfs"},
      {0x65735546, false, "FUSE"},
      {0x6969, false, "NFS"},
      {0x1CD1, false, "devpts, devices only"},
      {0, false, "no answer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakesFilesUpWhenRead(c.magic), c.made_up) << c.name;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
