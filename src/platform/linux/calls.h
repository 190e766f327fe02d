// SPDX-License-Identifier: MIT
// What every file of the Linux platform shares: system calls retried while a
// signal interrupts them, and the huge page the copy buffer and the read line
// up on.
#pragma once

#include <errno.h>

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

}  // namespace copylaunch::linux_platform
