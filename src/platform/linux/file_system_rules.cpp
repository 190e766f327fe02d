// SPDX-License-Identifier: MIT
#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::uint64_t TmpfsMagic = 0x01021994;
constexpr std::uint64_t RamfsMagic = 0x858458F6;
constexpr std::uint64_t FuseMagic = 0x65735546;

// The file systems that one machine alone writes (its disks' and its
// memory's): ext2 to ext4, XFS, btrfs, bcachefs, F2FS, JFS, ReiserFS, NILFS,
// ZFS, FAT, exFAT, NTFS (ntfs3 and the older driver), HFS+, UDF, overlayfs
// (a container's root, over those), tmpfs and ramfs. Any other may be a share
// or a cluster whose other writers' locks this kernel need not see.
constexpr std::uint64_t LocalMagics[] = {
    0xEF53,     0x58465342, 0x9123683E, 0xCA451A4E, 0xF2F52010, 0x3153464A,
    0x52654973, 0x3434,     0x2FC12FC1, 0x4D44,     0x2011BAB0, 0x7366746E,
    0x5346544E, 0x482B,     0x15013346, 0x794C7630, TmpfsMagic, RamfsMagic,
};

// The file systems whose files the kernel writes out as they are read:
// procfs, sysfs, debugfs, tracefs, securityfs, configfs, cgroup, cgroup2,
// efivarfs, bpf, pstore, selinuxfs, smackfs, apparmorfs, binfmt_misc,
// fusectl, nsfs, resctrl, binderfs, the anonymous inodes' (reached through
// /proc/self/fd), mqueue, rpc_pipefs, nfsd, xenfs, openpromfs and usbfs.
constexpr std::uint64_t MadeUpMagics[] = {
    0x9FA0,     0x62656572, 0x64626720, 0x74726163, 0x73636673, 0x62656570,
    0x0027E0EB, 0x63677270, 0xDE5E81E4, 0xCAFE4A11, 0x6165676C, 0xF97CFF8C,
    0x43415D53, 0x5A3C69F0, 0x42494E4D, 0x65735543, 0x6E736673, 0x07655821,
    0x6C6F6F70, 0x09041934, 0x19800202, 0x67596969, 0x6E667364, 0xABBA1974,
    0x9FA1,     0x9FA2,
};

}  // namespace

FileSystemKind KindOfFileSystem(std::uint64_t magic) {
  switch (magic) {
    case TmpfsMagic:
    case RamfsMagic:
      return FileSystemKind::Memory;
    case FuseMagic:
      return FileSystemKind::Fuse;
    default:
      return FileSystemKind::Disk;
  }
}

bool LocksSeenByEveryWriter(std::uint64_t magic) {
  for (const std::uint64_t local : LocalMagics) {
    if (magic == local) return true;
  }
  return false;
}

bool MakesFilesUpWhenRead(std::uint64_t magic) {
  for (const std::uint64_t made_up : MadeUpMagics) {
    if (magic == made_up) return true;
  }
  return false;
}

}  // namespace copylaunch::linux_platform
