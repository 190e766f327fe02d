// SPDX-License-Identifier: MIT
#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::uint64_t TmpfsMagic = 0x01021994;
constexpr std::uint64_t RamfsMagic = 0x858458F6;
constexpr std::uint64_t FuseMagic = 0x65735546;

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

}  // namespace copylaunch::linux_platform
