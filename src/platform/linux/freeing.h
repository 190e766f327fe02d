// SPDX-License-Identifier: MIT
// The freeing of the old destination's storage on a thread of its own, and
// the one more try it allows a write that met a full disk meanwhile.
#pragma once

#include <pthread.h>

#include <mutex>

namespace copylaunch::linux_platform {

// The freeing of the storage of the file that RemoveFile deleted last, which
// may still run beside the copy. Safe to call from the copy's threads.
class Freeing {
 public:
  Freeing() = default;
  ~Freeing() { Wait(); }
  Freeing(const Freeing&) = delete;
  Freeing& operator=(const Freeing&) = delete;

  // Closes the last descriptor of a deleted file, on a thread where one
  // starts, after any freeing before it has ended.
  void Start(int held);
  // Whether a call that failed with `error` is to be made once more: it met
  // a full disk, and the freeing ran and has now ended. `retried` is the
  // caller's own: once true, the answer is false.
  bool RetryAfterFullDisk(int error, bool& retried);

 private:
  void Wait();

  std::mutex lock_;
  pthread_t thread_{};
  int fd_ = -1;
  bool running_ = false;
  bool freed_ = false;
};

}  // namespace copylaunch::linux_platform
