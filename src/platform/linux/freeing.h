// SPDX-License-Identifier: MIT
// The freeing of the replaced destination's storage on a thread of its own.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "platform/linux/calls.h"

namespace copylaunch::linux_platform {

// The freeing of the storage of the file that the kept destination replaced
// last, which may still run while the destination is started.
class Freeing {
 public:
  Freeing() = default;
  ~Freeing() { Wait(); }
  Freeing(const Freeing&) = delete;
  Freeing& operator=(const Freeing&) = delete;

  // Closes a descriptor of a file that lost its last name: on a thread where
  // its storage is large and a thread starts, after any freeing before it
  // has ended; at once otherwise.
  void Start(Descriptor held);

 private:
  static void* CloseOnThread(void* freeing);
  void Wait();

  std::mutex lock_;
  pthread_t thread_{};
  int fd_ = -1;
  // Set by the thread as it starts closing, under a lock of its own: the
  // thread never waits for lock_, which a caller may hold while it joins.
  std::mutex closing_lock_;
  std::condition_variable closing_changed_;
  bool closing_ = false;
  bool running_ = false;
};

}  // namespace copylaunch::linux_platform
