// SPDX-License-Identifier: MIT
// Reading the entries of /proc/self/fd as getdents64 answers them, so that
// the child that starts a program marks only the descriptors it has. Pure
// rules: no system header, built and tested on every host. Called between
// fork and exec, so nothing here allocates, raises or takes a lock.
#pragma once

#include <cstddef>

namespace copylaunch::linux_platform {

// One getdents64 answer, read entry by entry. Each entry (struct
// linux_dirent64) is the inode (8 bytes), the offset (8), the entry's length
// (2, in the host's byte order), the type (1) and the name ended by a zero
// byte; the length covers the padding after it.
class DirectoryEntries {
 public:
  DirectoryEntries(const unsigned char* buffer, std::size_t length) noexcept
      : buffer_(buffer), length_(length) {}

  // The next entry whose name is a descriptor number, skipping any other
  // name ("." and ".."). False at the end of the answer, and at an entry
  // that does not fit in what is left of it, after which Malformed() is true.
  bool NextDescriptor(int& descriptor) noexcept;

  bool Malformed() const noexcept { return malformed_; }

 private:
  const unsigned char* buffer_;
  std::size_t length_;
  std::size_t offset_ = 0;
  bool malformed_ = false;
};

}  // namespace copylaunch::linux_platform
