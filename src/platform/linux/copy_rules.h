// SPDX-License-Identifier: MIT
// How the Linux copy moves the bytes, chosen from what is known before the
// first byte moves. Pure rules: no system header, built and tested on every
// host.
#pragma once

#include <cstdint>

#include "platform/linux/file_system_rules.h"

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

// The open files of one copy and the length that is to move.
struct CopyFiles {
  int source = -1;
  int destination = -1;
  std::int64_t length = 0;
  // The destination is flushed to the disk before it is named.
  bool flushed = false;
  // The kind of file system that holds the destination.
  FileSystemKind destination_kind = FileSystemKind::Disk;
};

// How one way of the copy ended: NotOffered leaves nothing written, so
// another way may copy.
enum class WayAnswer { Whole, NotOffered, Failed };

// A part of a file.
struct FileRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Where the buffer of the given index lies in a file of the given length,
// the last one cut short by the file's end.
FileRange BufferRange(std::int64_t index, std::int64_t buffer_size,
                      std::int64_t file_length);

// What is known of the copy when it starts.
struct CopyFacts {
  std::int64_t length = 0;
  FileSystemKind source = FileSystemKind::Disk;
  FileSystemKind destination = FileSystemKind::Disk;
  bool same_file_system = false;
  // Of the source's pages, how many the page cache holds; negative when the
  // system cannot tell.
  std::int64_t cached_pages = -1;
  int cpus = 1;
  // The destination is flushed to the disk before it is named.
  bool flushed = false;
};

enum class CopyWay {
  InKernel,  // copy_file_range: the kernel moves the bytes, once
  Stream,    // readers fill a ring of buffers that one writer empties
  // Threads that each read a buffer and write it past the page cache
  // (O_DIRECT), for a copy that is flushed: the disk takes the writes while
  // the copy runs and nothing is left dirty for the flush.
  DirectWrites,
};

struct CopyPlan {
  CopyWay way = CopyWay::Stream;
  // Threads that read, besides the writer; with none the writer reads too.
  // Never more than the buffers. With direct writes, the threads that read
  // and write, one a buffer.
  int readers = 0;
  // Reads that bypass the page cache (O_DIRECT), for a source not in it.
  bool direct_reads = false;
  // Whole pages; 0, with no buffers, for an empty file.
  std::int64_t buffer_size = 0;
  int buffer_count = 0;
};

// The most buffers, and so the most threads, any plan asks for.
inline constexpr int MostBuffers = 8;

CopyPlan PlanCopy(const CopyFacts& facts);

}  // namespace copylaunch::linux_platform
