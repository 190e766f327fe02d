// SPDX-License-Identifier: MIT
// Which ways the Linux copy tries, in order, and how they size their buffers
// and threads, chosen from what is known before the first byte moves. Pure
// rules: no system header, built and tested on every host.
#pragma once

#include <cstdint>

#include "platform/linux/copy_types.h"
#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {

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
  // The bytes of storage the source takes (its blocks); negative when the
  // system cannot tell.
  std::int64_t allocated = -1;
};

enum class CopyWay {
  // FICLONE: the destination shares the source's extents, nothing moves.
  Clone,
  // Only the source's data, each range at its own place, and the length set
  // last: a sparse source's holes stay holes, and no room is reserved for
  // them.
  Extents,
  // Threads that each read a buffer and write it past the page cache
  // (O_DIRECT), for a copy that is flushed: the disk takes the writes while
  // the copy runs and nothing is left dirty for the flush.
  DirectWrites,
  InKernel,  // copy_file_range: the kernel moves the bytes, once
  Stream,    // readers fill a ring of buffers that one writer empties
};

// The most ways one plan lists.
inline constexpr int MostWays = 5;
// The most buffers, and so the most threads, any plan asks for.
inline constexpr int MostBuffers = 8;

struct CopyPlan {
  // The ways to try, in order: each that answers NotOffered leaves the copy
  // to the next. The last is the stream, which every file system takes.
  CopyWay ways[MostWays] = {CopyWay::Stream};
  int way_count = 1;
  // Threads of the stream that read, besides its writer; with none the
  // writer reads too. Never more than the buffers.
  int readers = 0;
  // Threads of the direct writes, each with a buffer of its own.
  int writers = 0;
  // Reads that bypass the page cache (O_DIRECT), for a source not in it.
  bool direct_reads = false;
  // Whole pages; 0, with no buffers, for an empty file.
  std::int64_t buffer_size = 0;
  int buffer_count = 0;
};

CopyPlan PlanCopy(const CopyFacts& facts);

// Whether the source is mostly holes: its blocks hold at most half its
// length, and at least a MiB less than it.
bool MostlyHoles(const CopyFacts& facts);

}  // namespace copylaunch::linux_platform
