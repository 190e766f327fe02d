// SPDX-License-Identifier: MIT
// The chooser of the Linux copy's way.
#include "platform/linux/copy.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/calls.h"
#include "platform/linux/clone.h"
#include "platform/linux/copy_rules.h"
#include "platform/linux/direct_writes.h"
#include "platform/linux/extents.h"
#include "platform/linux/failure_record.h"
#include "platform/linux/kernel_copy.h"
#include "platform/linux/stream.h"

namespace copylaunch::linux_platform {
namespace {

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
  facts.source = KindOfFileSystemOf(files.source.fd);
  facts.destination = files.destination_kind;
  struct stat from;
  struct stat to;
  const bool measured = fstat(files.source.fd, &from) == 0;
  facts.same_file_system = measured && fstat(files.destination.fd, &to) == 0 &&
                           from.st_dev == to.st_dev;
  if (measured)
    facts.allocated = static_cast<std::int64_t>(from.st_blocks) * 512;
  facts.cached_pages = CachedPages(files.source.fd);
  facts.cpus = UsableCpus();
  facts.flushed = files.flushed;
  return facts;
}

WayAnswer CopyBy(CopyWay way, const CopyFiles& files, const CopyPlan& plan) {
  switch (way) {
    case CopyWay::Clone:
      return CopyByClone(files, plan);
    case CopyWay::Extents:
      return CopyByExtents(files, plan);
    case CopyWay::DirectWrites:
      return CopyByDirectWrites(files, plan);
    case CopyWay::InKernel:
      return CopyByKernel(files, plan);
    case CopyWay::Stream:
      return CopyByStream(files, plan);
  }
  return WayAnswer::Failed;
}

// The first way of the plan that is offered copies; one that is not offered
// has written nothing, so the next starts from a destination as made.
WayAnswer CopyBytes(const CopyFiles& files) {
  const CopyPlan plan = PlanCopy(GatherCopyFacts(files));
  for (int i = 0; i < plan.way_count; ++i) {
    const WayAnswer answer = CopyBy(plan.ways[i], files, plan);
    if (answer != WayAnswer::NotOffered) return answer;
  }
  return WayAnswer::Failed;
}

// Makes the destination, copies into it by the first way offered, and keeps
// it at the path once whole.
CopyAnswer CopyAndKeep(Destination& destination, Freeing& freeing, int source,
                       std::int64_t length, const PathText& path,
                       FilePermissions permissions, CopyProgress* progress) {
  FileHandle handle = 0;
  if (!destination.Create(path, permissions, handle)) {
    return CopyAnswer::Failed;
  }
  // The progress times the copy from here.
  if (progress != nullptr) progress->Copied(0);
  CopiedCount counted(progress);
  const CopyFiles files{SourceDescriptor{source},
                        DestinationDescriptor{static_cast<int>(handle)},
                        length,
                        destination.flushed(),
                        destination.kind(),
                        &counted};
  if (CopyBytes(files) != WayAnswer::Whole) {
    destination.Discard();
    return CopyAnswer::Failed;
  }
  return destination.Keep(handle, path, freeing) ? CopyAnswer::Kept
                                                 : CopyAnswer::Failed;
}

}  // namespace

CopyAnswer CopyWholeFile(Destination& destination, Freeing& freeing, int source,
                         std::int64_t length, const PathText& path,
                         FilePermissions permissions, CopyProgress* progress) {
  const std::uint64_t recorded = CountOfRecordedFailures();
  const CopyAnswer answer = CopyAndKeep(destination, freeing, source, length,
                                        path, permissions, progress);
  // Every failure is told, one that none of the parts put in words too.
  if (answer == CopyAnswer::Failed && CountOfRecordedFailures() == recorded) {
    RecordFailure("cannot copy", CopiedFile::Source, "the copy failed");
  }
  return answer;
}

}  // namespace copylaunch::linux_platform
