// SPDX-License-Identifier: MIT
// The replaced destination's storage freed on a thread of its own.
#include "platform/linux/freeing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t FreeingStack = std::size_t{64} << 10;

// Storage, in the 512-byte blocks of st_blocks, from which a file is freed on
// a thread of its own: 1 MiB. A smaller one is freed in less time than a
// thread takes to start.
constexpr blkcnt_t FreeOnThreadBlocks = 2048;

}  // namespace

void* Freeing::CloseOnThread(void* freeing) {
  auto* const self = static_cast<Freeing*>(freeing);
  const int fd = self->fd_;
  {
    const std::lock_guard<std::mutex> closing(self->closing_lock_);
    self->closing_ = true;
  }
  self->closing_changed_.notify_one();
  close(fd);
  return nullptr;
}

void Freeing::Start(Descriptor held) {
  struct stat file;
  if (!held.valid() || fstat(held.get(), &file) != 0 || file.st_nlink != 0 ||
      file.st_blocks < FreeOnThreadBlocks) {
    return;
  }
  const std::lock_guard<std::mutex> locked(lock_);
  if (running_) pthread_join(thread_, nullptr);
  fd_ = held.Release();
  {
    const std::lock_guard<std::mutex> closing(closing_lock_);
    closing_ = false;
  }
  running_ = StartThread(thread_, FreeingStack, CloseOnThread, this);
  if (!running_) {
    close(fd_);
    return;
  }
  // A process started while the descriptor is still in the table would take
  // it along, and its exec would then pay for the freeing: the caller goes on
  // once the thread is closing it.
  std::unique_lock<std::mutex> closing(closing_lock_);
  closing_changed_.wait(closing, [this] { return closing_; });
}

void Freeing::Wait() {
  const std::lock_guard<std::mutex> locked(lock_);
  if (running_) pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace copylaunch::linux_platform
