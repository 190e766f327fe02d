// SPDX-License-Identifier: MIT
// The loop every way of the copy writes through: a call that a signal
// interrupts is made again, and each part written is counted.
#pragma once

#include <errno.h>

#include <cstdint>

#include "platform/linux/calls.h"
#include "platform/linux/copy_types.h"
#include "platform/linux/failure_record.h"

namespace copylaunch::linux_platform {

// How a loop of writes ended.
struct WriteEnd {
  std::int64_t done = 0;  // bytes written
  bool whole = false;
  // The errno of the call that failed; 0 when whole, or when a call wrote
  // nothing (a source that ended before its length).
  int error = 0;
};

// Calls `write_part(done, remaining)` until `length` bytes are written; it
// returns what one call wrote, or -1 with errno set. Each part written is
// added to `counted`, where given.
template <typename WritePart>
WriteEnd WriteWhole(std::int64_t length, CopiedCount* counted,
                    WritePart write_part) {
  WriteEnd end;
  while (end.done < length) {
    const auto part = RetryWhileInterrupted(
        [&] { return write_part(end.done, length - end.done); });
    if (part > 0) {
      end.done += part;
      if (counted != nullptr) counted->Add(part);
      continue;
    }
    end.error = part < 0 ? errno : 0;
    return end;
  }
  end.whole = true;
  return end;
}

// Records why a loop that did not write the whole failed the copy: the
// destination's error, or a source that ended before its measured length.
inline void RecordFailedWrite(const WriteEnd& end) {
  if (end.error != 0) {
    RecordFailure("cannot write", CopiedFile::Destination, end.error);
  } else {
    RecordFailure("cannot read", CopiedFile::Source, SourceEndedEarly);
  }
}

}  // namespace copylaunch::linux_platform
