// SPDX-License-Identifier: MIT
// What every file of the Linux platform shares: system calls retried while a
// signal interrupts them, threads started on a small stack, and the huge page
// the copy buffer and the read line up on.
#pragma once

#include <errno.h>
#include <pthread.h>

#include <cstddef>

namespace copylaunch::linux_platform {

inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

template <typename Call>
auto RetryWhileInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Starts the routine on a thread with the given stack, or the system's own
// where that size cannot be set; false when no thread could start.
inline bool StartThread(pthread_t& thread, std::size_t stack,
                        void* (*routine)(void*), void* argument) {
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, stack);
  const bool started = pthread_create(&thread, sized ? &attributes : nullptr,
                                      routine, argument) == 0;
  if (sized) pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace copylaunch::linux_platform
