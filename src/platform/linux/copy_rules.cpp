// SPDX-License-Identifier: MIT
#include "platform/linux/copy_rules.h"

#include <algorithm>

namespace copylaunch::linux_platform {
namespace {

constexpr std::int64_t StreamBufferSize = std::int64_t{2} << 20;
// Above this a flushed copy onto a disk writes past the page cache: from two
// buffers on, two writes on their way beat the page cache's writeback and
// flush; within one buffer the thread is not worth starting.
constexpr std::int64_t DirectWritesAbove = StreamBufferSize;
// Holes smaller than this are written as zeros: the other ways' threads and
// flushes are worth more than the room.
constexpr std::int64_t HolesWorthKeeping = std::int64_t{1} << 20;

}  // namespace

// A FUSE file system counts the blocks it chooses to, often none, so its
// files are never taken for sparse ones.
bool MostlyHoles(const CopyFacts& facts) {
  if (facts.allocated < 0 || facts.source == FileSystemKind::Fuse) return false;
  const std::int64_t holes = facts.length - facts.allocated;
  return holes >= HolesWorthKeeping && holes >= facts.length / 2;
}

CopyPlan PlanCopy(const CopyFacts& facts) {
  CopyPlan plan;
  if (facts.length <= 0) return plan;
  const std::int64_t rounded = RoundUpToPages(facts.length);
  const bool cold =
      facts.cached_pages >= 0 && facts.cached_pages * 2 < rounded / PageSize;
  plan.direct_reads = facts.source != FileSystemKind::Memory &&
                      (cold || facts.source == FileSystemKind::Fuse);
  // Whole pages, so that a read bypassing the cache can fill a buffer.
  plan.buffer_size = std::min(rounded, StreamBufferSize);
  const std::int64_t buffers_needed =
      CountOfBuffers(facts.length, plan.buffer_size);
  plan.buffer_count =
      static_cast<int>(std::min<std::int64_t>(buffers_needed, MostBuffers));
  if (buffers_needed > 1) {
    // A read from the cache keeps ahead of the one writer with a few
    // threads; a read from the disk or a share wants many in flight.
    const int wanted = plan.direct_reads ? MostBuffers : 2;
    plan.readers = std::clamp(std::min(wanted, facts.cpus - 1), 0, MostBuffers);
    if (plan.direct_reads) plan.readers = std::max(plan.readers, 2);
    plan.readers = std::min(plan.readers, plan.buffer_count);
  }

  int count = 0;
  // Where the file system shares data between files (btrfs, XFS, bcachefs
  // and others), the destination takes the source's extents: nothing is
  // read or written.
  plan.ways[count++] = CopyWay::Clone;
  // A clone keeps the holes too; after it, the ways that follow would write
  // every zero, and the direct writes reserve room for the whole length.
  if (MostlyHoles(facts)) plan.ways[count++] = CopyWay::Extents;
  // Written through the page cache, a flushed copy onto a disk either waits
  // for the writeback at the end or, started behind it, competes with it;
  // written past the cache by a few threads at once, it keeps the disk's
  // queue full while it reads, and leaves nothing to flush but the file's
  // metadata. The threads mostly wait on the disk, so as many as there are
  // buffers, whatever the processors. A disk that refuses such writes leaves
  // the copy to the ways an unflushed copy takes.
  if (facts.flushed && facts.destination == FileSystemKind::Disk &&
      facts.length > DirectWritesAbove) {
    plan.ways[count++] = CopyWay::DirectWrites;
    plan.writers = plan.buffer_count;
  }
  // Within one disk's file system the kernel copies a cached source page to
  // page, where any copy through user memory moves every byte twice. Not so
  // on tmpfs, whose kernel copy moves every byte twice on one thread, nor
  // from a share, which it would read one request at a time.
  if (facts.same_file_system && facts.source == FileSystemKind::Disk &&
      !plan.direct_reads) {
    plan.ways[count++] = CopyWay::InKernel;
  }
  plan.ways[count++] = CopyWay::Stream;
  plan.way_count = count;
  return plan;
}

}  // namespace copylaunch::linux_platform
