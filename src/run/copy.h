// SPDX-License-Identifier: MIT
// The third step of a run: the source opened and measured, then the
// platform's own copy where it has one, else the source read whole into one
// buffer and written out of it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "run/channels.h"
#include "run/failure_cause.h"

namespace copylaunch {

inline constexpr std::int64_t BufferCapacityStep = 4096;
// The write discards the buffer's pages in steps of this length, whole huge
// pages, as soon as each step is written.
inline constexpr std::int64_t DiscardStep = std::int64_t{8} << 20;

// Raised inside the copy when a file cannot be opened, measured, created,
// read or written whole; the copy's guard catches it, and the copy returns
// false. It carries nothing: what failed is never shown.
struct CopyFailure {};

// The whole file in one buffer, mapped once before the first byte is read.
class WholeFileBuffer {
 public:
  explicit WholeFileBuffer(Platform& platform) : platform_(platform) {}
  // Unmaps the buffer, on the normal path and on a failure alike.
  ~WholeFileBuffer();
  WholeFileBuffer(const WholeFileBuffer&) = delete;
  WholeFileBuffer& operator=(const WholeFileBuffer&) = delete;

  // Maps a buffer for length bytes and reads them from the open source.
  void ReadWholeFile(FileHandle source, std::int64_t length);
  // Creates the destination, writes the whole buffer into it and keeps it at
  // the path.
  void WriteWholeFile(const PathText& path, FilePermissions permissions);

 private:
  void Map(std::int64_t length);
  void WriteRange(FileHandle destination, std::int64_t from, std::int64_t to);
  std::uint32_t CountForOneCall(std::int64_t remaining);

  Platform& platform_;
  char* memory_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t capacity_ = 0;
};

// Copies the source to the destination byte for byte; false when anything in
// the copy failed. A copy that ran out of memory gives that as its `cause`,
// where one is asked for; any other leaves it to the platform's record.
bool CopyThroughMemory(StandardChannels& channels, const PathText& source,
                       const PathText& destination, StepCause* cause = nullptr);

}  // namespace copylaunch
