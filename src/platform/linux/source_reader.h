// SPDX-License-Identifier: MIT
// The source read at given places, past the page cache or not, for the
// stream and the direct writes.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// The source read at given places, past the page cache while that is
// turned on; a file system that refuses such reads leaves them buffered.
// Threads share one, and the first refusal turns it off for all.
class SourceReader {
 public:
  explicit SourceReader(SourceDescriptor source) : fd_(source.fd) {}

  void TurnDirectOn();
  void TurnDirectOff();

  // Reads the whole range into `into`, which has room for it rounded up to
  // whole pages. Any read that fails, or ends before the range does, fails
  // the copy: the source is shorter than it was measured.
  bool ReadAt(char* into, FileRange range);

 private:
  const int fd_;
  std::mutex lock_;
  std::atomic<bool> direct_{false};
};

}  // namespace copylaunch::linux_platform
