// SPDX-License-Identifier: MIT
#include "run/copy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "run/fixed_texts.h"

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
  bool Place(const PathText& path) {
    open_ = false;
    return platform_.PlaceDestinationFile(handle_, path);
  }

 private:
  Platform& platform_;
  FileHandle handle_;
  bool open_ = true;
};

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command's order
bool WholeFileBuffer::ReadWholeFile(const PathText& path,
                                    const PathText& copy_into) {
  FileHandle handle = 0;
  if (!platform_.OpenSourceFile(path, handle, permissions_)) {
    throw CopyFailure();
  }
  OpenFile source(platform_, handle);
  std::int64_t length = 0;
  if (!platform_.MeasureFileLength(source.handle(), length) || length < 0) {
    throw CopyFailure();
  }
  // An empty file moves no bytes, so the memory copy makes it as well.
  if (length > 0) {
    switch (platform_.CopyWholeFile(source.handle(), length, copy_into,
                                    permissions_)) {
      case CopyAnswer::Placed:
        source.Close();
        return true;
      case CopyAnswer::Failed:
        throw CopyFailure();
      case CopyAnswer::NotOffered:
        break;
    }
  }
  Allocate(length);
  const std::int64_t read = MoveInParts(
      [&](std::int64_t offset, std::uint32_t asked, std::uint32_t& delivered) {
        return platform_.ReadFilePart(source.handle(), block_ + offset, asked,
                                      delivered);
      },
      0, nullptr);
  if (read < length_) {
    throw CopyFailure();
  }
  source.Close();
  return false;
}

void WholeFileBuffer::WriteWholeFile(const PathText& path) {
  FileHandle handle = 0;
  if (!platform_.CreateDestinationFile(path, permissions_, handle)) {
    throw CopyFailure();
  }
  OpenFile destination(platform_, handle);
  // A step given back at once lets the destination's new cached pages take
  // memory freed a moment ago; fresh memory can be far slower to touch. A
  // step the platform keeps costs only memory until the block goes.
  const std::int64_t written = MoveInParts(
      [&](std::int64_t offset, std::uint32_t asked, std::uint32_t& taken) {
        return platform_.WriteFilePart(destination.handle(), block_ + offset,
                                       asked, taken);
      },
      ReleaseStep,
      [&](std::int64_t step_offset) {
        platform_.ReleaseBlockPart(block_, step_offset, ReleaseStep);
      });
  if (written < length_) {
    throw CopyFailure();
  }
  if (!destination.Place(path)) {
    throw CopyFailure();
  }
}

WholeFileBuffer::~WholeFileBuffer() {
  if (block_ != nullptr) {
    platform_.ReleaseBlock(block_, capacity_);
  }
}

void WholeFileBuffer::Allocate(std::int64_t length) {
  if (length > std::numeric_limits<std::int64_t>::max() - BufferCapacityStep) {
    throw std::bad_alloc();
  }
  const std::int64_t capacity = (length + BufferCapacityStep - 1) /
                                BufferCapacityStep * BufferCapacityStep;
  if (capacity > 0) {
    block_ = platform_.AllocateBlock(capacity);
    if (block_ == nullptr) {
      throw std::bad_alloc();
    }
    capacity_ = capacity;
  }
  length_ = length;
}

// Under the largest count one call asks for everything that remains; beyond
// it, for whole steps of the largest count, so later parts stay aligned.
std::uint32_t WholeFileBuffer::PartSize(std::int64_t remaining) {
  const std::uint32_t largest = platform_.LargestTransferCount();
  if (remaining <= static_cast<std::int64_t>(largest)) {
    return static_cast<std::uint32_t>(remaining);
  }
  const std::uint32_t aligned =
      largest & ~static_cast<std::uint32_t>(BufferCapacityStep - 1);
  return aligned > 0 ? aligned : largest;
}

// Each call asks for all that is still to move, or with a step, all that is
// still to move of the current step; a call that fails or moves nothing ends
// the loop. Every step moved whole with more to follow is handed to
// step_done. Returns how many bytes were moved.
std::int64_t WholeFileBuffer::MoveInParts(const PartTransfer& transfer,
                                          std::int64_t step,
                                          const StepDone& step_done) {
  std::int64_t moved = 0;
  while (moved < length_) {
    const std::int64_t step_end =
        step > 0 ? std::min(length_, (moved / step + 1) * step) : length_;
    const std::uint32_t asked = PartSize(step_end - moved);
    std::uint32_t done = 0;
    if (!transfer(moved, asked, done) || done > asked) {
      done = 0;
    }
    moved += done;
    if (done == 0) {
      break;
    }
    if (moved == step_end && moved < length_ && step_done) {
      step_done(moved - step);
    }
  }
  return moved;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command's order
bool CopyThroughMemory(StandardChannels& channels, const PathText& source,
                       const PathText& destination) {
  channels.WriteStatusLine(CopyingLine);
  // Made outside the guard: memory running out for the buffer itself is an
  // unhandled failure, not a failed copy.
  const auto buffer = std::make_unique<WholeFileBuffer>(channels.platform());
  try {
    if (!buffer->ReadWholeFile(source, destination)) {
      buffer->WriteWholeFile(destination);
    }
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace copylaunch
