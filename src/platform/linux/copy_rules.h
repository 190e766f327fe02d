// SPDX-License-Identifier: MIT
// How the Linux copy moves the bytes, chosen from what is known before the
// first byte moves. Pure rules: no system header, built and tested on every
// host.
#pragma once

#include <cstdint>

namespace copylaunch::linux_platform {

// The file systems whose copy is chosen apart from the rest.
enum class FileSystemKind {
  Disk,    // anything not named below
  Memory,  // tmpfs, ramfs: the page cache is the file
  Fuse,    // a file system in user space, often a share over a network
};

// The kind of file system statfs names by its f_type.
FileSystemKind KindOfFileSystem(std::uint64_t magic);

// Whether a file written there must be flushed to survive a power cut: not
// where the file lives in memory and goes with the power anyway.
bool KeepsFilesAcrossPowerCuts(FileSystemKind kind);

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
  // With direct writes, the threads that read and write, one a buffer.
  int readers = 0;
  // Reads that bypass the page cache (O_DIRECT), for a source not in it.
  bool direct_reads = false;
  std::int64_t buffer_size = 0;
  int buffer_count = 0;
};

// The most buffers and readers any plan asks for.
inline constexpr int MostBuffers = 8;
inline constexpr int MostReaders = 8;

CopyPlan PlanCopy(const CopyFacts& facts);

}  // namespace copylaunch::linux_platform
