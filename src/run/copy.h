// SPDX-License-Identifier: MIT
// The third step of a run: the platform's own copy where it has one, else
// the source read whole into memory, then written.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "run/channels.h"

namespace copylaunch {

inline constexpr std::int64_t BufferCapacityStep = 4096;
// The write moves the block in steps of this length, whole huge pages, and
// gives each step back as soon as it is written.
inline constexpr std::int64_t ReleaseStep = std::int64_t{8} << 20;

// Raised inside the copy when a file cannot be opened, created, read or
// written whole; the copy's guard catches it, and the copy returns false.
// It carries nothing: what failed is never shown.
struct CopyFailure {};

// The whole file in one block, allocated once before the first byte is read.
class WholeFileBuffer {
 public:
  explicit WholeFileBuffer(Platform& platform) : platform_(platform) {}
  // Releases the block, on the normal path and on a failure alike.
  ~WholeFileBuffer();
  WholeFileBuffer(const WholeFileBuffer&) = delete;
  WholeFileBuffer& operator=(const WholeFileBuffer&) = delete;

  // Reads the whole file into the block. Where the platform has a copy of
  // its own, it copies the file to copy_into instead and returns true:
  // copy_into is then in place and nothing was read into the block.
  bool ReadWholeFile(const PathText& path, const PathText& copy_into);
  void WriteWholeFile(const PathText& path);

 private:
  using PartTransfer = std::function<bool(
      std::int64_t offset, std::uint32_t asked, std::uint32_t& done)>;
  using StepDone = std::function<void(std::int64_t step_offset)>;

  void Allocate(std::int64_t length);
  std::int64_t MoveInParts(const PartTransfer& transfer, std::int64_t step,
                           const StepDone& step_done);
  std::uint32_t PartSize(std::int64_t remaining);

  Platform& platform_;
  char* block_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t capacity_ = 0;
  FilePermissions permissions_ = 0;
};

// Copies the source to the destination byte for byte through one buffer;
// false when anything in the copy failed.
bool CopyThroughMemory(StandardChannels& channels, const PathText& source,
                       const PathText& destination);

}  // namespace copylaunch
