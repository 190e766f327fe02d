// SPDX-License-Identifier: MIT
// The standard text channels: buffered byte output on the standard handles,
// each line handed to the platform at its end.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"
#include "run/fixed_texts.h"

namespace copylaunch {

class StandardChannels {
 public:
  static constexpr std::size_t BufferSize = 256;

  explicit StandardChannels(Platform& platform) : platform_(platform) {}

  // Writes the text and CR LF on standard output and flushes it at once;
  // raises a RaisedFailure (run/report.h: "Disk Full") when the line cannot
  // be written.
  void WriteStatusLine(std::string_view text);
  // The same on standard error, for the failure reports.
  void WriteErrorLine(std::string_view text);
  // A note for a person on standard error (the usage line, the cause of a
  // failure), written only where the platform shows notes there, and dropped
  // when it cannot be written: it never ends the run.
  void WriteNoteLine(std::string_view text);
  // Flushes whatever either channel still holds.
  void FlushBoth();

  // Whether the platform shows notes on standard error, asked once a run.
  bool ShowsNotes();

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
  // The platform's answer, once asked.
  int notes_shown_ = -1;
};

}  // namespace copylaunch
