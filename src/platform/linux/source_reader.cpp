// SPDX-License-Identifier: MIT
// The source's reader, past the page cache while the file system allows.
#include "platform/linux/source_reader.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>

#include "platform/linux/calls.h"
#include "platform/linux/failure_record.h"

namespace copylaunch::linux_platform {

void SourceReader::TurnDirectOn() { direct_ = SwitchDirect(fd_, true); }

void SourceReader::TurnDirectOff() {
  const std::lock_guard<std::mutex> held(lock_);
  if (!direct_) return;
  (void)SwitchDirect(fd_, false);
  direct_ = false;
}

bool SourceReader::ReadAt(char* into, FileRange range) {
  std::int64_t got = 0;
  while (got < range.length) {
    const bool direct = direct_.load();
    // A read past the cache asks for whole pages; the file's end cuts the
    // last one short.
    const std::int64_t ask =
        (direct ? RoundUpToPages(range.length) : range.length) - got;
    const ssize_t part = RetryWhileInterrupted([&] {
      return pread(fd_, into + got, static_cast<std::size_t>(ask),
                   static_cast<off_t>(range.offset + got));
    });
    if (part < 0 && errno == EINVAL && direct) {
      TurnDirectOff();
      continue;
    }
    if (part < 0) {
      RecordFailure("cannot read", CopiedFile::Source, errno);
      return false;
    }
    if (part == 0) {
      RecordFailure("cannot read", CopiedFile::Source, SourceEndedEarly);
      return false;
    }
    got += part;
  }
  return true;
}

}  // namespace copylaunch::linux_platform
