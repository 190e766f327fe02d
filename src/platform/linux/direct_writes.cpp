// SPDX-License-Identifier: MIT
// The direct writes of a flushed copy onto a disk.
#include "platform/linux/direct_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "platform/linux/calls.h"
#include "platform/linux/memory.h"
#include "platform/linux/stream.h"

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
  DirectWriter(const CopyFiles& files, const CopyPlan& plan, Freeing& freeing)
      : freeing_(freeing),
        files_(files),
        source_(files.source),
        size_(plan.buffer_size),
        buffers_(std::clamp(plan.buffer_count, 0, MostBuffers)),
        total_(CountOfBuffers(files.length, plan.buffer_size)),
        memory_(plan.buffer_size * buffers_) {}

  WayAnswer Run(bool direct_reads) {
    if (memory_.get() == nullptr) return WayAnswer::Failed;
    if (direct_reads) source_.TurnDirectOn();
    pthread_t workers[MostBuffers];
    int started = 0;
    // Each thread that starts takes the next buffer of the memory.
    for (int i = 0; i < buffers_; ++i) {
      slots_[started] = {this, started};
      if (StartThread(workers[started], WorkerStack, CopyOnThread,
                      &slots_[started])) {
        ++started;
      }
    }
    if (started == 0) {
      slots_[0] = {this, 0};
      CopyOnThread(&slots_[0]);
    }
    for (int i = 0; i < started; ++i) pthread_join(workers[i], nullptr);
    source_.TurnDirectOff();
    if (failed_) return WayAnswer::Failed;
    return refused_ && written_ == 0 ? WayAnswer::NotOffered
           : refused_                ? WayAnswer::Failed
                                     : WayAnswer::Whole;
  }

 private:
  struct Slot {
    DirectWriter* writer;
    int index;
  };

  static void* CopyOnThread(void* slot) {
    const auto* own = static_cast<const Slot*>(slot);
    own->writer->CopyBuffers(own->index);
    return nullptr;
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
    std::int64_t put = 0;
    bool retried = false;
    while (put < range.length) {
      const ssize_t part = pwrite(files_.destination, from + put,
                                  static_cast<std::size_t>(range.length - put),
                                  static_cast<off_t>(range.offset + put));
      const int error = errno;
      if (part < 0 && error == EINTR) continue;
      // One thread waits for the old destination's freeing; each write that
      // met a full disk tries once more after it.
      if (part < 0 && freeing_.RetryAfterFullDisk(error, retried)) continue;
      if (part < 0 && error == EINVAL) {
        refused_ = true;
        return false;
      }
      if (part <= 0) {
        failed_ = true;
        return false;
      }
      put += part;
    }
    return true;
  }

  Freeing& freeing_;
  const CopyFiles files_;
  SourceReader source_;
  const std::int64_t size_;
  const int buffers_;
  const std::int64_t total_;
  const MappedBuffer memory_;
  Slot slots_[MostBuffers] = {};
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> refused_{false};
};

}  // namespace

WayAnswer CopyByDirectWrites(const CopyFiles& files, const CopyPlan& plan,
                             Freeing& freeing) {
  const int destination = files.destination;
  if (!SwitchDirect(destination, true)) return WayAnswer::NotOffered;
  // Without the reservation the writes still land, one at a time where they
  // pass the end.
  bool retried = false;
  while (RetryWhileInterrupted(
             [&] { return fallocate(destination, 0, 0, files.length); }) != 0) {
    const int error = errno;
    if (freeing.RetryAfterFullDisk(error, retried)) continue;
    if (OutOfSpace(error)) return WayAnswer::Failed;
    break;
  }
  WayAnswer answer = DirectWriter(files, plan, freeing).Run(plan.direct_reads);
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
