// SPDX-License-Identifier: MIT
#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::uint64_t TmpfsMagic = 0x01021994;
constexpr std::uint64_t RamfsMagic = 0x858458F6;
constexpr std::uint64_t FuseMagic = 0x65735546;

// The shares a client mounts, whose other clients' locks a kernel may not
// see: NFS, SMB (smbfs, CIFS, SMB2), 9P, Ceph, AFS (OpenAFS, kAFS), Coda,
// NCP and Lustre.
constexpr std::uint64_t ShareMagics[] = {
    0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x01021997, 0x00C36400,
    0x5346414F, 0x6B414653, 0x73757245, 0x564C,     0x0BD00BD0,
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
  if (magic == 0 || magic == FuseMagic) return false;
  for (const std::uint64_t share : ShareMagics) {
    if (magic == share) return false;
  }
  return true;
}

}  // namespace copylaunch::linux_platform
