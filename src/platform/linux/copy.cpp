// SPDX-License-Identifier: MIT
// The chooser of the Linux copy's way, the clone and the kernel's copy.
#include "platform/linux/copy.h"

#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "platform/linux/calls.h"
#include "platform/linux/copy_rules.h"
#include "platform/linux/direct_writes.h"
#include "platform/linux/stream.h"
#include "platform/linux/writeback.h"

namespace copylaunch::linux_platform {
namespace {

// The most one copy_file_range call is asked to move.
constexpr std::int64_t LargestKernelCopy = std::int64_t{1} << 30;

int UsableCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// How many of the file's pages the page cache holds (cachestat, Linux 6.5
// and later); -1 where the system cannot tell.
std::int64_t CachedPages(int fd) {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr long CachestatCall = 451;
  struct {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file
  } range;
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  if (syscall(CachestatCall, fd, &range, &counts, 0) == 0) {
    return static_cast<std::int64_t>(counts.cache);
  }
#else
  (void)fd;
#endif
  return -1;
}

CopyFacts GatherCopyFacts(const CopyFiles& files) {
  CopyFacts facts;
  facts.length = files.length;
  facts.source = KindOfFileSystemOf(files.source);
  facts.destination = files.destination_kind;
  struct stat from;
  struct stat to;
  facts.same_file_system = fstat(files.source, &from) == 0 &&
                           fstat(files.destination, &to) == 0 &&
                           from.st_dev == to.st_dev;
  facts.cached_pages = CachedPages(files.source);
  facts.cpus = UsableCpus();
  facts.flushed = files.flushed;
  return facts;
}

// The kernel copies from page to page. A refusal before the first byte
// leaves the copy to the stream.
WayAnswer CopyInKernel(const CopyFiles& files, Freeing& freeing) {
  off_t from = 0;
  std::int64_t done = 0;
  bool retried = false;
  Writeback writeback(files.destination, files.flushed, files.length);
  // In pieces where the copy is flushed, so that its writeback starts behind.
  const std::int64_t largest =
      files.flushed ? WritebackPiece : LargestKernelCopy;
  while (done < files.length) {
    const auto ask =
        static_cast<std::size_t>(std::min(files.length - done, largest));
    const ssize_t moved = copy_file_range(files.source, &from,
                                          files.destination, nullptr, ask, 0);
    const int error = errno;
    if (moved < 0 && error == EINTR) continue;
    if (moved < 0 && freeing.RetryAfterFullDisk(error, retried)) continue;
    if (moved < 0 && done == 0 &&
        (error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == ENOSYS)) {
      return WayAnswer::NotOffered;
    }
    // Nothing moved: the source ended before its length.
    if (moved <= 0) return WayAnswer::Failed;
    done += moved;
    writeback.Written(done);
  }
  return WayAnswer::Whole;
}

// The bytes moved by the way the rules choose; a way that is not offered
// leaves them to the next: the direct writes to the way an unflushed copy
// takes, the kernel's copy to the stream.
WayAnswer CopyBytes(CopyFiles files, Freeing& freeing) {
  CopyFacts facts = GatherCopyFacts(files);
  CopyPlan plan = PlanCopy(facts);
  WayAnswer answer = WayAnswer::NotOffered;
  if (plan.way == CopyWay::DirectWrites) {
    answer = CopyByDirectWrites(files, plan, freeing);
    if (answer == WayAnswer::NotOffered) {
      facts.flushed = false;
      plan = PlanCopy(facts);
    }
  }
  if (answer == WayAnswer::NotOffered && plan.way == CopyWay::InKernel) {
    answer = CopyInKernel(files, freeing);
  }
  if (answer == WayAnswer::NotOffered) {
    answer =
        StreamCopy(files, plan, freeing) ? WayAnswer::Whole : WayAnswer::Failed;
  }
  return answer;
}

}  // namespace

CopyAnswer CopyWholeFile(Destination& destination, Freeing& freeing, int source,
                         std::int64_t length, const PathText& path,
                         FilePermissions permissions) {
  FileHandle handle = 0;
  if (!destination.Create(path, permissions, handle)) {
    return CopyAnswer::Failed;
  }
  const CopyFiles files{source, static_cast<int>(handle), length,
                        destination.flushed(), destination.kind()};
  // Where the file system shares data between files (btrfs, XFS, bcachefs
  // and others), the destination takes the source's extents: nothing is
  // read or written. Any refusal leaves the copy to the bytes.
  const bool whole = ioctl(files.destination, FICLONE, source) == 0 ||
                     CopyBytes(files, freeing) == WayAnswer::Whole;
  if (!whole) {
    destination.Discard();
    return CopyAnswer::Failed;
  }
  return destination.Keep(handle, path) ? CopyAnswer::Kept : CopyAnswer::Failed;
}

}  // namespace copylaunch::linux_platform
