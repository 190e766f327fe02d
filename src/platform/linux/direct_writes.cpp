// SPDX-License-Identifier: MIT
// The direct writes of a flushed copy onto a disk.
#include "platform/linux/direct_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "platform/linux/calls.h"
#include "platform/linux/failure_record.h"
#include "platform/linux/memory.h"
#include "platform/linux/source_reader.h"
#include "platform/linux/thread_group.h"
#include "platform/linux/write_loop.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t WorkerStack = std::size_t{128} << 10;

// Threads that each take the file's next buffer, read it into a buffer of
// their own and write it past the page cache at its place, so that several
// writes are on their way to the disk at once: one thread for each buffer
// the writer maps. The room is reserved first (fallocate), which also sets
// the length: only the last buffer, written up to a whole page, lands past
// the end, which is cut back after.
class DirectWriter {
 public:
  DirectWriter(const CopyFiles& files, const CopyPlan& plan)
      : files_(files),
        source_(files.source),
        size_(plan.buffer_size),
        buffers_(std::clamp(plan.writers, 0,
                            std::min(plan.buffer_count, MostBuffers))),
        total_(CountOfBuffers(files.length, plan.buffer_size)),
        memory_(plan.buffer_size * buffers_) {}

  WayAnswer Run(bool direct_reads) {
    if (memory_.get() == nullptr) {
      RecordFailure("cannot copy", CopiedFile::Source, ENOMEM);
      return WayAnswer::Failed;
    }
    if (direct_reads) source_.TurnDirectOn();
    {
      // Each thread that starts takes the buffer of its index; with none
      // started the caller copies with the first.
      ThreadGroup workers(buffers_, CopyOnThread, this, WorkerStack);
      if (workers.started() == 0) CopyBuffers(0);
    }
    source_.TurnDirectOff();
    if (failed_) return WayAnswer::Failed;
    return refused_ && written_ == 0 ? WayAnswer::NotOffered
           : refused_                ? WayAnswer::Failed
                                     : WayAnswer::Whole;
  }

 private:
  static void CopyOnThread(void* writer, int index) {
    static_cast<DirectWriter*>(writer)->CopyBuffers(index);
  }

  void CopyBuffers(int slot) {
    char* const buffer = memory_.get() + slot * size_;
    for (;;) {
      if (failed_ || refused_) return;
      const std::int64_t index = next_.fetch_add(1);
      if (index >= total_) return;
      const FileRange range = BufferRange(index, size_, files_.length);
      const std::int64_t whole_pages = RoundUpToPages(range.length);
      if (!source_.ReadAt(buffer, range)) {
        failed_ = true;
        return;
      }
      std::fill(buffer + range.length, buffer + whole_pages, '\0');
      if (!Write(buffer, {range.offset, whole_pages})) return;
      written_.fetch_add(1);
    }
  }

  // A file system that takes the flag but not such a write refuses it
  // (EINVAL): before any buffer is written, the copy is left to the others.
  bool Write(const char* from, FileRange range) {
    const WriteEnd end =
        WriteWhole(range.length, files_.counted,
                   [&](std::int64_t done, std::int64_t remaining) {
                     return pwrite(files_.destination.fd, from + done,
                                   static_cast<std::size_t>(remaining),
                                   static_cast<off_t>(range.offset + done));
                   });
    if (end.whole) return true;
    if (end.error == EINVAL) {
      refused_ = true;
    } else {
      RecordFailedWrite(end);
      failed_ = true;
    }
    return false;
  }

  const CopyFiles files_;
  SourceReader source_;
  const std::int64_t size_;
  const int buffers_;
  const std::int64_t total_;
  const MappedBuffer memory_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> refused_{false};
};

}  // namespace

WayAnswer CopyByDirectWrites(const CopyFiles& files, const CopyPlan& plan) {
  const int destination = files.destination.fd;
  if (!SwitchDirect(destination, true)) return WayAnswer::NotOffered;
  // Without the reservation the writes still land, one at a time where they
  // pass the end.
  if (RetryWhileInterrupted(
          [&] { return fallocate(destination, 0, 0, files.length); }) != 0 &&
      OutOfSpace(errno)) {
    RecordFailure("cannot write", CopiedFile::Destination, errno);
    return WayAnswer::Failed;
  }
  WayAnswer answer = DirectWriter(files, plan).Run(plan.direct_reads);
  if (!SwitchDirect(destination, false)) answer = WayAnswer::Failed;
  if (answer == WayAnswer::Whole && RetryWhileInterrupted([&] {
                                      return ftruncate(destination,
                                                       files.length);
                                    }) != 0) {
    answer = WayAnswer::Failed;
  }
  return answer;
}

}  // namespace copylaunch::linux_platform
