// SPDX-License-Identifier: MIT
// The copy of a sparse source by its data alone.
#include "platform/linux/extents.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/linux/calls.h"
#include "platform/linux/failure_record.h"
#include "platform/linux/memory.h"
#include "platform/linux/source_reader.h"
#include "platform/linux/write_loop.h"

namespace copylaunch::linux_platform {
namespace {

// Walks the source's data (SEEK_DATA, SEEK_HOLE) up to the measured length
// and copies each range at the same offset, by the kernel where it copies
// between the two files and else through one buffer. Nothing is written
// into a hole, and the length is set at the end, so a trailing hole stays
// one too.
class ExtentCopier {
 public:
  ExtentCopier(const CopyFiles& files, const CopyPlan& plan)
      : files_(files), buffer_size_(plan.buffer_size), reader_(files.source) {}

  WayAnswer Run() {
    std::int64_t offset = 0;
    while (offset < files_.length) {
      const off_t data = lseek(files_.source.fd, offset, SEEK_DATA);
      if (data < 0) {
        // ENXIO: no data from here to the file's end.
        if (errno == ENXIO) break;
        return offset == 0 ? WayAnswer::NotOffered : WayAnswer::Failed;
      }
      if (data >= files_.length) break;
      // ENXIO here: the file ended before the data found, cut meanwhile.
      const off_t hole = lseek(files_.source.fd, data, SEEK_HOLE);
      if (hole <= data) return WayAnswer::Failed;
      const std::int64_t end = std::min<std::int64_t>(hole, files_.length);
      if (!CopyRange({data, end - data})) return WayAnswer::Failed;
      offset = end;
    }
    // A source that ended before its length fails the copy as in the other
    // ways, though what is missing would only have been a hole.
    struct stat now {};
    if (fstat(files_.source.fd, &now) != 0 || now.st_size < files_.length) {
      RecordFailure("cannot read", CopiedFile::Source, SourceEndedEarly);
      return WayAnswer::Failed;
    }
    return RetryWhileInterrupted([&] {
             return ftruncate(files_.destination.fd,
                              static_cast<off_t>(files_.length));
           }) == 0
               ? WayAnswer::Whole
               : WayAnswer::Failed;
  }

 private:
  bool CopyRange(FileRange range) {
    if (!kernel_refused_) {
      off_t from = static_cast<off_t>(range.offset);
      off_t to = from;
      const WriteEnd end =
          WriteWhole(range.length, files_.counted,
                     [&](std::int64_t, std::int64_t remaining) {
                       return copy_file_range(
                           files_.source.fd, &from, files_.destination.fd, &to,
                           static_cast<std::size_t>(
                               std::min(remaining, LargestKernelCopy)),
                           0);
                     });
      if (end.whole) return true;
      if (!KernelRefusesCopy(end.error)) {
        RecordFailedWrite(end);
        return false;
      }
      // From here on through the buffer, the rest of this range included.
      kernel_refused_ = true;
      range.offset += end.done;
      range.length -= end.done;
    }
    return CopyThroughBuffer(range);
  }

  bool CopyThroughBuffer(FileRange range) {
    if (!buffer_) buffer_ = std::make_unique<MappedBuffer>(buffer_size_);
    char* const memory = buffer_->get();
    if (memory == nullptr || buffer_size_ <= 0) return false;
    for (std::int64_t done = 0; done < range.length;) {
      const FileRange piece{range.offset + done,
                            std::min(range.length - done, buffer_size_)};
      if (!reader_.ReadAt(memory, piece)) return false;
      const WriteEnd end = WriteWhole(
          piece.length, files_.counted,
          [&](std::int64_t written, std::int64_t remaining) {
            return pwrite(files_.destination.fd, memory + written,
                          static_cast<std::size_t>(remaining),
                          static_cast<off_t>(piece.offset + written));
          });
      if (!end.whole) {
        RecordFailedWrite(end);
        return false;
      }
      done += piece.length;
    }
    return true;
  }

  const CopyFiles& files_;
  const std::int64_t buffer_size_;
  SourceReader reader_;
  std::unique_ptr<MappedBuffer> buffer_;  // mapped at the first need
  bool kernel_refused_ = false;
};

}  // namespace

WayAnswer CopyByExtents(const CopyFiles& files, const CopyPlan& plan) {
  if (files.length <= 0) return WayAnswer::NotOffered;
  ExtentCopier copier(files, plan);
  return copier.Run();
}

}  // namespace copylaunch::linux_platform
