// SPDX-License-Identifier: MIT
// The copy's threads: a few that run the same work, each with an index of
// its own, joined before their owner goes on.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "platform/linux/calls.h"

namespace copylaunch::linux_platform {

// Starts up to `wanted` threads (at most MostThreads), each on a stack of
// the given size, that each run `work(context, index)`, the indexes 0 up to the
// count that started. A thread that cannot start leaves its share to the
// others, and the owner decides what to do when none started. Join, or the
// destructor, waits for all of them.
class ThreadGroup {
 public:
  static constexpr int MostThreads = 8;
  using Work = void (*)(void* context, int index);

  ThreadGroup(int wanted, Work work, void* context, std::size_t stack)
      : work_(work), context_(context) {
    for (int i = 0; i < wanted && i < MostThreads; ++i) {
      slots_[started_] = {this, started_};
      if (StartThread(threads_[started_], stack, RunSlot, &slots_[started_])) {
        ++started_;
      }
    }
  }
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  int started() const { return started_; }

  void Join() {
    for (int i = joined_; i < started_; ++i) pthread_join(threads_[i], nullptr);
    joined_ = started_;
  }

 private:
  struct Slot {
    ThreadGroup* group;
    int index;
  };

  static void* RunSlot(void* slot) {
    const auto* own = static_cast<const Slot*>(slot);
    own->group->work_(own->group->context_, own->index);
    return nullptr;
  }

  const Work work_;
  void* const context_;
  pthread_t threads_[MostThreads] = {};
  Slot slots_[MostThreads] = {};
  int started_ = 0;
  int joined_ = 0;
};

}  // namespace copylaunch::linux_platform
