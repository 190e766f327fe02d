// SPDX-License-Identifier: MIT
// What every room of the POSIX platform shares: system calls retried while a
// signal interrupts them.
#pragma once

#include <errno.h>

namespace copylaunch::posix {

template <typename Call>
auto RetryWhileInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace copylaunch::posix
