// SPDX-License-Identifier: MIT
// The old destination's storage freed on a thread of its own.
#include "platform/linux/freeing.h"

#include <unistd.h>

#include <cstddef>

#include "platform/linux/calls.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t FreeingStack = std::size_t{64} << 10;

void* CloseOnThread(void* held) {
  close(*static_cast<const int*>(held));
  return nullptr;
}

}  // namespace

void Freeing::Start(int held) {
  const std::lock_guard<std::mutex> locked(lock_);
  if (running_) pthread_join(thread_, nullptr);
  fd_ = held;
  running_ = StartThread(thread_, FreeingStack, CloseOnThread, &fd_);
  if (!running_) close(held);
}

bool Freeing::RetryAfterFullDisk(int error, bool& retried) {
  if (!OutOfSpace(error) || retried) return false;
  const std::lock_guard<std::mutex> locked(lock_);
  if (running_) {
    pthread_join(thread_, nullptr);
    running_ = false;
    freed_ = true;
  }
  retried = freed_;
  return freed_;
}

void Freeing::Wait() {
  const std::lock_guard<std::mutex> locked(lock_);
  if (running_) pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace copylaunch::linux_platform
