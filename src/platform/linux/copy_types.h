// SPDX-License-Identifier: MIT
// What every way of the Linux copy is handed and answers: the open files,
// the parts of a file that buffers cover, and how a way ended. No system
// header, so the rules and their tests build on every host.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/linux/file_system_rules.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// A read or write past the page cache moves whole pages of this size.
inline constexpr std::int64_t PageSize = 4096;

// The length rounded up to whole pages; 0 stays 0.
constexpr std::int64_t RoundUpToPages(std::int64_t length) {
  return (length + PageSize - 1) / PageSize * PageSize;
}

// How many buffers of the size the length fills, the last one in part; 0 for
// an empty file or a buffer of no size.
constexpr std::int64_t CountOfBuffers(std::int64_t length,
                                      std::int64_t buffer_size) {
  return length > 0 && buffer_size > 0
             ? (length + buffer_size - 1) / buffer_size
             : 0;
}

// A part of a file.
struct FileRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Where the buffer of the given index lies in a file of the given length,
// the last one cut short by the file's end.
constexpr FileRange BufferRange(std::int64_t index, std::int64_t buffer_size,
                                std::int64_t file_length) {
  const std::int64_t offset = index * buffer_size;
  return {offset,
          std::clamp<std::int64_t>(file_length - offset, 0, buffer_size)};
}

// The copy's two descriptors, each its own type so that they cannot be
// swapped; the copy borrows them, and their owners close them.
struct SourceDescriptor {
  int fd = -1;
};
struct DestinationDescriptor {
  int fd = -1;
};

// The bytes the copy's writes have landed, added from any of its threads and
// told to the run's progress as a running total.
class CopiedCount {
 public:
  explicit CopiedCount(CopyProgress* progress) : progress_(progress) {}

  void Add(std::int64_t bytes) {
    if (progress_ == nullptr || bytes <= 0) return;
    progress_->Copied(done_.fetch_add(bytes, std::memory_order_relaxed) +
                      bytes);
  }

 private:
  CopyProgress* const progress_;
  std::atomic<std::int64_t> done_{0};
};

// The open files of one copy and the length that is to move.
struct CopyFiles {
  SourceDescriptor source;
  DestinationDescriptor destination;
  std::int64_t length = 0;
  // The destination is flushed to the disk before it is named.
  bool flushed = false;
  // The kind of file system that holds the destination.
  FileSystemKind destination_kind = FileSystemKind::Disk;
  // Where the writes count what they landed; none counts nothing.
  CopiedCount* counted = nullptr;
};

// How one way of the copy ended: NotOffered leaves nothing written, so the
// next way may copy.
enum class WayAnswer { Whole, NotOffered, Failed };

}  // namespace copylaunch::linux_platform
