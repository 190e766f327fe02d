// SPDX-License-Identifier: MIT
// The Linux file calls on paths and open files: existence, identity, the
// deletion of the old destination with its storage freed on a thread of its
// own, and the source opened, measured and read.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace copylaunch::linux_platform {

// Linux moves at most this much in one read or write call.
inline constexpr std::uint32_t LargestLinuxTransfer = 0x7FFFF000;

// The freeing of the storage of the file that RemoveFile deleted last, which
// may still run beside the copy. Safe to call from the copy's threads.
class Freeing {
 public:
  Freeing() = default;
  ~Freeing() { Wait(); }
  Freeing(const Freeing&) = delete;
  Freeing& operator=(const Freeing&) = delete;

  // Closes the last descriptor of a deleted file, on a thread where one
  // starts, after any freeing before it has ended.
  void Start(int held);
  // Whether a call that failed with `error` is to be made once more: it met
  // a full disk, and the freeing ran and has now ended. `retried` is the
  // caller's own: once true, the answer is false.
  bool RetryAfterFullDisk(int error, bool& retried);

 private:
  void Wait();

  std::mutex lock_;
  pthread_t thread_{};
  int fd_ = -1;
  bool running_ = false;
  bool freed_ = false;
};

// The file calls of the platform, with their contracts in platform.h.
class Files {
 public:
  bool FileExistsAsFile(const PathText& path);
  bool RemoveFile(const PathText& path);
  IdentityAnswer IdentifyFile(const PathText& path, FileIdentity& identity);
  IdentityAnswer IdentifyEntry(const PathText& path, FileIdentity& identity);
  bool OpenSourceFile(const PathText& path, SourceFile& source);
  bool MeasureFileLength(FileHandle handle, std::int64_t& length);
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done);
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done);
  bool CloseFile(FileHandle handle);

  Freeing& freeing() { return freeing_; }

 private:
  Freeing freeing_;
};

}  // namespace copylaunch::linux_platform
