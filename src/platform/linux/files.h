// SPDX-License-Identifier: MIT
// The file calls: existence, deletion and identity, the source opened and
// read, and the destination written unnamed or under a hidden name and
// renamed into place once whole.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "platform/linux/copy_rules.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// Linux moves at most this much in one read or write call.
inline constexpr std::uint32_t LargestLinuxTransfer = 0x7FFFF000;

// The kind of file system that holds the open file; a disk's where the
// system cannot tell.
FileSystemKind KindOfFileSystemOf(int fd);

// The file calls of the platform, with their contracts in platform.h. It
// holds the destination being written until it is kept or discarded.
class Files {
 public:
  bool FileExistsAsFile(const PathText& path);
  bool RemoveFile(const PathText& path);
  bool IdentifyFile(const PathText& path, FileIdentity& identity);
  bool IdentifyEntry(const PathText& path, FileIdentity& identity);
  bool OpenSourceFile(const PathText& path, FileHandle& handle,
                      FilePermissions& permissions);
  bool MeasureFileLength(FileHandle handle, std::int64_t& length);
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done);
  bool CreateDestinationFile(const PathText& path, FilePermissions permissions,
                             FileHandle& handle);
  bool KeepDestinationFile(FileHandle handle, const PathText& path);
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done);
  bool CloseFile(FileHandle handle);

  // Waits until the storage of the file that RemoveFile last deleted is
  // freed, where that still runs; true when there was one to wait for.
  bool WaitForFreeing();

  // Whether the destination being written is flushed before it is named.
  bool WillFlush() const { return pending_.fd >= 0 && pending_.flush; }

 private:
  struct PendingDestination;
  bool LinkUnnamed(int fd, PendingDestination& pending);
  void FreeAside(int held);

  pthread_t freeing_thread_{};
  int freeing_fd_ = -1;
  bool freeing_ = false;

  // The destination being written, and where it is to be named.
  struct PendingDestination {
    int fd = -1;
    // A descriptor that holds the file's lock apart from `fd`, or -1.
    int lock_fd = -1;
    int directory_fd = -1;
    bool unnamed = false;
    // False where the file lives in memory, which no flush makes last.
    bool flush = true;
    std::string directory;
    std::string temporary;
  };
  PendingDestination pending_;
};

}  // namespace copylaunch::linux_platform
