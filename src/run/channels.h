// SPDX-License-Identifier: MIT
// The standard text channels: buffered byte output on the standard handles,
// each line handed to the platform at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "run/fixed_texts.h"

namespace copylaunch {

// Return addresses of the calling code, innermost first: the raising address
// and up to 16 above it. Kept without the heap, since they may have to tell
// of memory that has run out.
class ReturnAddresses {
 public:
  explicit ReturnAddresses(Platform& platform);
  std::span<const std::uintptr_t> View() const {
    return {addresses_.data(), count_};
  }

 private:
  // The raising address and the 16 above it.
  static constexpr std::size_t AddressCapacity = 17;
  std::array<std::uintptr_t, AddressCapacity> addresses_{};
  std::size_t count_ = 0;
};

// A failure that no phase catches: it ends the run with the report on
// standard error and exit code 217.
struct RaisedFailure {
  std::string_view kind;
  std::string_view message;
  ReturnAddresses addresses;
};

class StandardChannels {
 public:
  static constexpr std::size_t BufferSize = 256;

  explicit StandardChannels(Platform& platform) : platform_(platform) {}

  // Writes the text and CR LF on standard output and flushes it at once;
  // raises a RaisedFailure ("Disk Full") when the line cannot be written.
  void WriteStatusLine(std::string_view text);
  // The same on standard error, for the failure reports.
  void WriteErrorLine(std::string_view text);
  // Flushes whatever either channel still holds.
  void FlushBoth();

  Platform& platform() { return platform_; }

 private:
  struct Channel {
    StandardStream stream;
    std::array<char, BufferSize> buffer{};
    std::size_t used = 0;
  };

  void WriteLine(Channel& channel, std::string_view text);
  void Append(Channel& channel, char byte);
  void Flush(Channel& channel);
  void RaisePendingWriteFailure();

  Platform& platform_;
  Channel output_{StandardStream::Output};
  Channel error_{StandardStream::Error};
  // Shared by both channels: a flush failed, and the failure is yet to be
  // raised.
  bool write_failed_ = false;
};

}  // namespace copylaunch
