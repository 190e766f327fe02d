// SPDX-License-Identifier: MIT
// The kernel's copy.
#include "platform/linux/kernel_copy.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "platform/linux/calls.h"
#include "platform/linux/write_loop.h"
#include "platform/linux/writeback.h"

namespace copylaunch::linux_platform {

// Copies files.length bytes through copy_file_range, one piece at a time, with WriteWhole
// repeating the call for what remains of a piece. The writeback is told the running total after
// each whole piece, and a piece that ends short ends the copy.
WayAnswer CopyByKernel(const CopyFiles& files, const CopyPlan& /*plan*/) {
  Writeback writeback(files.destination.fd, files.flushed, files.length);
  // In pieces where the copy is flushed, so that its writeback starts behind.
  const std::int64_t piece_size =
      files.flushed ? WritebackPiece : LargestKernelCopy;
  // The kernel moves this offset on by what it copied, so it carries over from piece to piece; the
  // destination has no offset and is written at its own file position.
  off_t from = 0;
  std::int64_t done = 0;
  while (done < files.length) {
    const std::int64_t piece = std::min(files.length - done, piece_size);
    const WriteEnd end = WriteWhole(
        piece, files.counted, [&](std::int64_t, std::int64_t remaining) {
          return copy_file_range(files.source.fd, &from, files.destination.fd,
                                 nullptr, static_cast<std::size_t>(remaining),
                                 0);
        });
    done += end.done;
    if (!end.whole) {
      // done already includes this piece, so a refusal after the first byte counts as a failure.
      if (done == 0 && KernelRefusesCopy(end.error))
        return WayAnswer::NotOffered;
      RecordFailedWrite(end);
      return WayAnswer::Failed;
    }
    writeback.Written(done);
  }
  return WayAnswer::Whole;
}

}  // namespace copylaunch::linux_platform
