// SPDX-License-Identifier: MIT
// The writeback started behind a flushed copy's writes.
#include "platform/linux/writeback.h"

#include <fcntl.h>

#include "platform/linux/calls.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t WritebackStack = std::size_t{64} << 10;

}  // namespace

// A copy of exactly 8 MiB is still within one piece and starts no thread. The thread starts in the
// body, once the members it uses are built.
Writeback::Writeback(int fd, bool flushed, std::int64_t length)
    : fd_(fd), wanted_(flushed && length > WritebackPiece) {
  if (wanted_)
    threaded_ = StartThread(thread_, WritebackStack, RunOnThread, this);
}

// Pieces not yet started are left to the flush; the join keeps the thread from using members that
// are gone.
Writeback::~Writeback() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> held(lock_);
    done_ = true;
  }
  changed_.notify_one();
  pthread_join(thread_, nullptr);
}

void Writeback::Written(std::int64_t end) {
  if (!wanted_) return;
  if (!threaded_) {
    StartUpTo(end);
    return;
  }
  {
    const std::lock_guard<std::mutex> held(lock_);
    written_ = end;
  }
  changed_.notify_one();
}

void* Writeback::RunOnThread(void* self) {
  static_cast<Writeback*>(self)->StartWhileWritten();
  return nullptr;
}

void Writeback::StartWhileWritten() {
  for (;;) {
    std::int64_t end = 0;
    {
      std::unique_lock<std::mutex> held(lock_);
      changed_.wait(
          held, [&] { return done_ || written_ - started_ >= WritebackPiece; });
      if (done_) return;
      end = written_;
    }
    // Called without the lock, so Written need not wait while the system takes a range.
    StartUpTo(end);
  }
}

// Only a start: a range that fails to go out is reported by the flush.
void Writeback::StartUpTo(std::int64_t end) {
  // With nothing started and end at 20 MiB, two pieces go out and started_ becomes 16 MiB; the
  // last 4 MiB wait.
  while (end - started_ >= WritebackPiece) {
    (void)sync_file_range(fd_, started_, WritebackPiece, SYNC_FILE_RANGE_WRITE);
    started_ += WritebackPiece;
  }
}

}  // namespace copylaunch::linux_platform
