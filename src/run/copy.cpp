#include "run/copy.h"

#include <limits>
#include <memory>
#include <new>

namespace copylaunch {
namespace {

// Closes the handle when the operation ends by a failure; the normal path
// closes it itself so that an error on closing can count.
class OpenFile {
 public:
  OpenFile(Platform& platform, FileHandle handle)
      : platform_(platform), handle_(handle) {}
  ~OpenFile() {
    if (open_) platform_.CloseFile(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  FileHandle handle() const { return handle_; }
  bool Close() {
    open_ = false;
    return platform_.CloseFile(handle_);
  }

 private:
  Platform& platform_;
  FileHandle handle_;
  bool open_ = true;
};

}  // namespace

void WholeFileBuffer::ReadWholeFile(const PathText& path) {
  FileHandle handle = 0;
  if (!platform_.OpenSourceFile(path, handle, permissions_)) {
    throw CopyFailure("Unable to open file \"" + path + "\"");
  }
  OpenFile source(platform_, handle);
  std::int64_t length = 0;
  if (!platform_.MeasureFileLength(source.handle(), length) || length < 0) {
    throw CopyFailure("Stream read error");
  }
  Allocate(length);
  std::int64_t read = 0;
  while (read < length_) {
    const std::uint32_t asked = PartCount(length_ - read);
    std::uint32_t delivered = 0;
    if (!platform_.ReadFilePart(source.handle(), block_ + read, asked,
                                delivered) ||
        delivered > asked) {
      delivered = 0;
    }
    read += delivered;
    if (delivered == 0) break;
  }
  if (read < length_) throw CopyFailure("Stream read error");
  source.Close();
}

void WholeFileBuffer::WriteWholeFile(const PathText& path) {
  FileHandle handle = 0;
  if (!platform_.CreateDestinationFile(path, permissions_, handle)) {
    throw CopyFailure("Unable to create file \"" + path + "\"");
  }
  OpenFile destination(platform_, handle);
  std::int64_t written = 0;
  while (written < length_) {
    const std::uint32_t asked = PartCount(length_ - written);
    std::uint32_t taken = 0;
    if (!platform_.WriteFilePart(destination.handle(), block_ + written, asked,
                                 taken) ||
        taken > asked) {
      taken = 0;
    }
    written += taken;
    if (taken == 0) break;
  }
  if (written < length_) throw CopyFailure("Stream write error");
  if (!destination.Close()) throw CopyFailure("Stream write error");
}

void WholeFileBuffer::Release() {
  if (block_ != nullptr) platform_.ReleaseBlock(block_, capacity_);
  block_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void WholeFileBuffer::Allocate(std::int64_t length) {
  if (length > std::numeric_limits<std::int64_t>::max() - BufferCapacityStep) {
    throw std::bad_alloc();
  }
  const std::int64_t capacity = (length + BufferCapacityStep - 1) /
                                BufferCapacityStep * BufferCapacityStep;
  if (capacity > 0) {
    block_ = platform_.AllocateBlock(capacity);
    if (block_ == nullptr) throw std::bad_alloc();
    capacity_ = capacity;
  }
  length_ = length;
}

// Under the largest count one call asks for everything that remains; beyond
// it, for whole steps of the largest count, so later parts stay aligned.
std::uint32_t WholeFileBuffer::PartCount(std::int64_t remaining) {
  const std::uint32_t largest = platform_.LargestTransferCount();
  if (remaining <= static_cast<std::int64_t>(largest)) {
    return static_cast<std::uint32_t>(remaining);
  }
  const std::uint32_t aligned =
      largest & ~static_cast<std::uint32_t>(BufferCapacityStep - 1);
  return aligned > 0 ? aligned : largest;
}

bool CopyThroughMemory(StandardChannels& channels, const PathText& source,
                       const PathText& destination) {
  channels.WriteStatusLine("Coping source file to dest.");
  auto buffer = std::make_unique<WholeFileBuffer>(channels.platform());
  try {
    buffer->ReadWholeFile(source);
    buffer->WriteWholeFile(destination);
  } catch (...) {
    buffer->Release();
    return false;
  }
  buffer->Release();
  return true;
}

}  // namespace copylaunch
