// SPDX-License-Identifier: MIT
// The stream: reader threads fill a ring of a few buffers that one writer
// empties into the destination, in bounded memory whatever the size; and the
// reader of the source, past the page cache or not, that the direct writes
// share.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/linux/calls.h"
#include "platform/linux/copy_rules.h"
#include "platform/linux/files.h"

namespace copylaunch::linux_platform {

// The source read at given places, past the page cache while that is
// turned on; a file system that refuses such reads leaves them buffered.
// Threads share one, and the first refusal turns it off for all.
class SourceReader {
 public:
  explicit SourceReader(int fd) : fd_(fd) {}

  void TurnDirectOn() { direct_ = SwitchDirect(fd_, true); }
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

// Copies through the ring as the plan sizes it; false when any read or write
// failed.
bool StreamCopy(const CopyFiles& files, const CopyPlan& plan, Freeing& freeing);

}  // namespace copylaunch::linux_platform
