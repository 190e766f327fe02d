// SPDX-License-Identifier: MIT
// The stream through a ring of buffers.
#include "platform/linux/stream.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/linux/failure_record.h"
#include "platform/linux/memory.h"
#include "platform/linux/source_reader.h"
#include "platform/linux/thread_group.h"
#include "platform/linux/write_loop.h"
#include "platform/linux/writeback.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t ReaderStack = std::size_t{128} << 10;

// Readers fill the buffers of a ring in the file's order while the calling
// thread writes them out, so reading and writing overlap and memory stays a
// few buffers whatever the file's size. Buffer n of the file goes to slot n
// modulo the count, once the writer has emptied it.
class Stream {
 public:
  Stream(const CopyFiles& files, const CopyPlan& plan, char* memory)
      : source_(files.source),
        destination_(files.destination),
        length_(files.length),
        counted_(files.counted),
        size_(plan.buffer_size),
        count_(plan.buffer_count),
        total_(CountOfBuffers(files.length, plan.buffer_size)),
        memory_(memory),
        writeback_(files.destination.fd, files.flushed, files.length) {
    std::fill(std::begin(ready_), std::end(ready_), -1);
  }

  bool Run(const CopyPlan& plan) {
    if (plan.direct_reads) source_.TurnDirectOn();
    ThreadGroup readers(std::min(plan.readers, MostBuffers), ReadOnThread, this,
                        ReaderStack);
    // With no reader started, the writer reads as well.
    const bool read_ahead = readers.started() > 0;
    bool whole = true;
    for (std::int64_t index = 0; whole && index < total_; ++index) {
      whole = read_ahead ? AwaitRead(index) : ReadBuffer(index);
      whole = whole && WriteBuffer(index);
      if (whole) {
        const FileRange range = RangeOf(index);
        writeback_.Written(range.offset + range.length);
      }
      {
        const std::lock_guard<std::mutex> held(lock_);
        if (whole) {
          written_ = index + 1;
        } else {
          failed_ = true;
        }
      }
      changed_.notify_all();
    }
    readers.Join();
    if (plan.direct_reads) source_.TurnDirectOff();
    return whole;
  }

 private:
  static void ReadOnThread(void* stream, int /*index*/) {
    static_cast<Stream*>(stream)->ReadAhead();
  }

  void ReadAhead() {
    for (;;) {
      std::int64_t index = 0;
      {
        std::unique_lock<std::mutex> held(lock_);
        if (failed_ || next_ >= total_) return;
        index = next_++;
        changed_.wait(held,
                      [&] { return failed_ || index - written_ < count_; });
        if (failed_) return;
      }
      const bool whole = ReadBuffer(index);
      {
        const std::lock_guard<std::mutex> held(lock_);
        if (whole) {
          ready_[index % count_] = index;
        } else {
          failed_ = true;
        }
      }
      changed_.notify_all();
    }
  }

  bool AwaitRead(std::int64_t index) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held,
                  [&] { return failed_ || ready_[index % count_] == index; });
    return ready_[index % count_] == index;
  }

  char* BufferOf(std::int64_t index) const {
    return memory_ + (index % count_) * size_;
  }
  FileRange RangeOf(std::int64_t index) const {
    return BufferRange(index, size_, length_);
  }

  bool ReadBuffer(std::int64_t index) {
    return source_.ReadAt(BufferOf(index), RangeOf(index));
  }

  bool WriteBuffer(std::int64_t index) {
    const char* const from = BufferOf(index);
    const WriteEnd end =
        WriteWhole(RangeOf(index).length, counted_,
                   [&](std::int64_t done, std::int64_t remaining) {
                     return write(destination_.fd, from + done,
                                  static_cast<std::size_t>(remaining));
                   });
    if (!end.whole) RecordFailedWrite(end);
    return end.whole;
  }

  SourceReader source_;
  const DestinationDescriptor destination_;
  const std::int64_t length_;
  CopiedCount* const counted_;
  const std::int64_t size_;
  const std::int64_t count_;
  const std::int64_t total_;
  char* const memory_;
  Writeback writeback_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t next_ = 0;     // the next buffer of the file a reader takes
  std::int64_t written_ = 0;  // buffers of the file written so far
  std::int64_t ready_[MostBuffers];  // which buffer of the file each slot holds
  bool failed_ = false;
};

}  // namespace

WayAnswer CopyByStream(const CopyFiles& files, const CopyPlan& plan) {
  if (files.length <= 0 || plan.buffer_count <= 0) {
    return files.length <= 0 ? WayAnswer::Whole : WayAnswer::Failed;
  }
  const MappedBuffer memory(plan.buffer_size * plan.buffer_count);
  if (memory.get() == nullptr) {
    RecordFailure("cannot copy", CopiedFile::Source, ENOMEM);
    return WayAnswer::Failed;
  }
  Stream stream(files, plan, memory.get());
  return stream.Run(plan) ? WayAnswer::Whole : WayAnswer::Failed;
}

}  // namespace copylaunch::linux_platform
