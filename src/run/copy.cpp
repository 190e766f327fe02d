// SPDX-License-Identifier: MIT
#include "run/copy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "run/fixed_texts.h"
#include "run/progress.h"

namespace copylaunch {
namespace {

// Closes the handle when the operation ends by a failure; the normal path
// closes it itself so that an error on closing can count.
class OpenFile {
 public:
  OpenFile(Platform& platform, FileHandle handle)
      : platform_(platform), handle_(handle) {}
  ~OpenFile() {
    if (open_) {
      platform_.CloseFile(handle_);
    }
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  FileHandle handle() const { return handle_; }
  bool Close() {
    open_ = false;
    return platform_.CloseFile(handle_);
  }
  bool Keep(const PathText& path) {
    open_ = false;
    return platform_.KeepDestinationFile(handle_, path);
  }

 private:
  Platform& platform_;
  FileHandle handle_;
  bool open_ = true;
};

// The copy in the order it runs; every failure raises.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): the command's order
void CopyFile(StandardChannels& channels, WholeFileBuffer& buffer,
              const PathText& source, const PathText& destination) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  Platform& platform = channels.platform();
  SourceFile opened;
  if (!platform.OpenSourceFile(source, opened)) {
    throw CopyFailure();
  }
  const FilePermissions permissions = opened.permissions;
  OpenFile file(platform, opened.handle);
  std::int64_t length = 0;
  if (!platform.MeasureFileLength(file.handle(), length) || length < 0) {
    throw CopyFailure();
  }
  // An empty file moves no bytes, so the memory copy makes it as well.
  if (length > 0) {
    CopyProgressLine progress(channels, length);
    switch (platform.CopyWholeFile(file.handle(), length, destination,
                                   permissions, &progress)) {
      case CopyAnswer::Kept:
        file.Close();
        return;
      case CopyAnswer::Failed:
        throw CopyFailure();
      case CopyAnswer::NotOffered:
        break;
    }
  }
  buffer.ReadWholeFile(file.handle(), length);
  file.Close();
  buffer.WriteWholeFile(destination, permissions);
}

}  // namespace

// Each call asks for all that is still to read; a call that fails, delivers
// nothing or claims more than it was asked ends the copy.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a file and its length
void WholeFileBuffer::ReadWholeFile(FileHandle source, std::int64_t length) {
  Map(length);
  std::int64_t read = 0;
  while (read < length_) {
    const std::uint32_t asked = CountForOneCall(length_ - read);
    std::uint32_t done = 0;
    if (!platform_.ReadFilePart(source, memory_ + read, asked, done) ||
        done == 0 || done > asked) {
      throw CopyFailure();
    }
    read += done;
  }
}

void WholeFileBuffer::WriteWholeFile(const PathText& path,
                                     FilePermissions permissions) {
  FileHandle handle = 0;
  if (!platform_.CreateDestinationFile(path, permissions, handle)) {
    throw CopyFailure();
  }
  OpenFile destination(platform_, handle);
  for (std::int64_t step = 0; step < length_; step += DiscardStep) {
    const std::int64_t step_end = std::min(length_, step + DiscardStep);
    WriteRange(destination.handle(), step, step_end);
    // A step discarded at once lets the destination's new cached pages take
    // memory freed a moment ago; fresh memory can be far slower to touch. A
    // step the platform keeps costs only memory until the buffer goes.
    if (step_end < length_) {
      platform_.DiscardBufferPages(memory_, step, DiscardStep);
    }
  }
  if (!destination.Keep(path)) {
    throw CopyFailure();
  }
}

// Each call asks for all that is still to write of the range; a call that
// fails, takes nothing or claims more than it was asked ends the copy.
void WholeFileBuffer::WriteRange(FileHandle destination, std::int64_t from,
                                 std::int64_t to) {
  while (from < to) {
    const std::uint32_t asked = CountForOneCall(to - from);
    std::uint32_t done = 0;
    if (!platform_.WriteFilePart(destination, memory_ + from, asked, done) ||
        done == 0 || done > asked) {
      throw CopyFailure();
    }
    from += done;
  }
}

WholeFileBuffer::~WholeFileBuffer() {
  if (memory_ != nullptr) {
    platform_.UnmapBuffer(memory_, capacity_);
  }
}

void WholeFileBuffer::Map(std::int64_t length) {
  if (length > std::numeric_limits<std::int64_t>::max() - BufferCapacityStep) {
    throw std::bad_alloc();
  }
  const std::int64_t capacity = (length + BufferCapacityStep - 1) /
                                BufferCapacityStep * BufferCapacityStep;
  if (capacity > 0) {
    memory_ = platform_.MapBuffer(capacity);
    if (memory_ == nullptr) {
      throw std::bad_alloc();
    }
    capacity_ = capacity;
  }
  length_ = length;
}

// Under the largest count one call asks for everything that remains; beyond
// it, for whole pages of the largest count, so later calls stay aligned.
std::uint32_t WholeFileBuffer::CountForOneCall(std::int64_t remaining) {
  const std::uint32_t largest = platform_.LargestTransferCount();
  if (remaining <= static_cast<std::int64_t>(largest)) {
    return static_cast<std::uint32_t>(remaining);
  }
  const std::uint32_t aligned =
      largest & ~static_cast<std::uint32_t>(BufferCapacityStep - 1);
  return aligned > 0 ? aligned : largest;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command's order
bool CopyThroughMemory(StandardChannels& channels, const PathText& source,
                       const PathText& destination, StepCause* cause) {
  channels.WriteStatusLine(CopyingLine);
  // Made outside the guard: memory running out for the buffer's own record
  // is an unhandled failure, not a failed copy.
  const auto buffer = std::make_unique<WholeFileBuffer>(channels.platform());
  // The copy's guard: anything raised inside, memory running out for the
  // buffer's bytes included, is a failed copy, and what failed is not shown.
  try {
    CopyFile(channels, *buffer, source, destination);
  } catch (const std::bad_alloc&) {
    if (cause != nullptr) {
      cause->action = CannotCopyAction;
      cause->path = &source;
      cause->reason = OutOfMemoryReason;
    }
    return false;
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace copylaunch
