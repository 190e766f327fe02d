// SPDX-License-Identifier: MIT
// The kinds of file system the Linux copy, destination and source check tell
// apart, by the number statfs gives. Pure rules: no system header, built and
// tested on every host.
#pragma once

#include <cstdint>

namespace copylaunch::linux_platform {

enum class FileSystemKind {
  Disk,    // anything not named below
  Memory,  // tmpfs, ramfs: the page cache is the file
  Fuse,    // a file system in user space, often a share over a network
};

// The kind of file system statfs names by its f_type.
FileSystemKind KindOfFileSystem(std::uint64_t magic);

// Whether every machine that may write the file system takes its locks where
// this machine's kernel sees them: true for the file systems of a machine's
// own disks and memory; false for any other (FUSE, a network share or a
// cluster, whose locks may be local to each client, or one not known here).
bool LocksSeenByEveryWriter(std::uint64_t magic);

// Whether the file system makes its files up as they are read, so that a
// file's length says nothing of what reading it gives: procfs, sysfs and
// their kin (the kernel's own views, its controls and its security
// modules'). False for 0, a number the system could not give. A FUSE file
// system that does the same (lxcfs) cannot be told from a share.
bool MakesFilesUpWhenRead(std::uint64_t magic);

}  // namespace copylaunch::linux_platform
