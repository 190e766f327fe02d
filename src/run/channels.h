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

// The most bytes of a progress line, so that it fits a terminal of 80
// columns without wrapping: a wrapped line could not be drawn over.
inline constexpr std::size_t ProgressWidth = 79;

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

  // Whether standard error is a terminal, where a progress line is drawn;
  // asked once a run.
  bool ShowsProgress();
  // Draws the line (at most ProgressWidth bytes) over the one drawn before,
  // where standard error is a terminal. Every line written after it erases
  // it first, so the screen keeps the lines alone. A drawing that cannot be
  // written is dropped. Called by one thread at a time, and never while
  // another line is written.
  void DrawProgress(std::string_view line);
  // Erases the progress line drawn, if any.
  void EraseProgress();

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
  int progress_shown_ = -1;
  // How many bytes of a progress line stand on the screen.
  std::size_t progress_drawn_ = 0;
};

}  // namespace copylaunch
