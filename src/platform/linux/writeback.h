// SPDX-License-Identifier: MIT
// The writeback of a flushed destination started behind the writes, piece by
// piece, for the copies written through the page cache.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace copylaunch::linux_platform {

// Starts the writeback of the destination's ranges as the copy writes them,
// on a thread of its own, so that the copy never waits while the disk's
// queue takes a range and the flush before the name finds little still
// dirty. Where no thread starts, the writer starts each range itself. A copy
// that is not flushed, or within one piece, leaves it all to the flush.
class Writeback {
 public:
  Writeback(int fd, bool flushed, std::int64_t length);
  ~Writeback();
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // The destination holds its bytes up to `end`.
  void Written(std::int64_t end);

 private:
  static void* RunOnThread(void* self);
  void StartWhileWritten();
  void StartUpTo(std::int64_t end);

  const int fd_;
  const bool wanted_;
  bool threaded_ = false;
  pthread_t thread_{};
  std::int64_t started_ = 0;  // the thread's own, or the writer's
  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t written_ = 0;
  bool done_ = false;
};

// The destination's ranges whose writeback is started as they are written.
inline constexpr std::int64_t WritebackPiece = std::int64_t{8} << 20;

}  // namespace copylaunch::linux_platform
