// SPDX-License-Identifier: MIT
#include "run/channels.h"

#include <algorithm>

#include "run/report.h"

namespace copylaunch {

void StandardChannels::WriteStatusLine(std::string_view text) {
  WriteLine(output_, text);
}

void StandardChannels::WriteErrorLine(std::string_view text) {
  WriteLine(error_, text);
}

void StandardChannels::WriteNoteLine(std::string_view text) {
  if (!ShowsNotes()) {
    return;
  }
  EraseProgress();
  const bool pending = write_failed_;
  for (const char byte : text) {
    Append(error_, byte);
  }
  for (const char byte : LineEnd) {
    Append(error_, byte);
  }
  Flush(error_);
  write_failed_ = pending;
}

bool StandardChannels::ShowsNotes() {
  if (notes_shown_ < 0) {
    notes_shown_ = platform_.ShowsNotesOnStandardError() ? 1 : 0;
  }
  return notes_shown_ == 1;
}

bool StandardChannels::ShowsProgress() {
  if (progress_shown_ < 0) {
    progress_shown_ = platform_.StandardErrorIsTerminal() ? 1 : 0;
  }
  return progress_shown_ == 1;
}

// Spaces, not an escape sequence: a Windows console shows those unread.
void StandardChannels::DrawProgress(std::string_view line) {
  if (!ShowsProgress()) {
    return;
  }
  std::array<char, 1 + 2 * ProgressWidth> bytes{};
  std::size_t used = 0;
  bytes[used++] = '\r';
  for (const char byte : line.substr(0, ProgressWidth)) {
    bytes[used++] = byte;
  }
  const std::size_t width = used - 1;
  for (std::size_t column = width; column < progress_drawn_; ++column) {
    bytes[used++] = ' ';
  }
  // Drawn or not, the screen may hold part of it.
  progress_drawn_ = std::max(width, progress_drawn_);
  if (platform_.WriteStandard(StandardStream::Error, bytes.data(), used)) {
    progress_drawn_ = width;
  }
}

void StandardChannels::EraseProgress() {
  if (progress_drawn_ == 0) {
    return;
  }
  std::array<char, 2 + ProgressWidth> bytes{};
  std::size_t used = 0;
  bytes[used++] = '\r';
  for (std::size_t column = 0; column < progress_drawn_; ++column) {
    bytes[used++] = ' ';
  }
  bytes[used++] = '\r';
  progress_drawn_ = 0;
  (void)platform_.WriteStandard(StandardStream::Error, bytes.data(), used);
}

void StandardChannels::FlushBoth() {
  Flush(output_);
  Flush(error_);
}

void StandardChannels::WriteLine(Channel& channel, std::string_view text) {
  EraseProgress();
  for (const char byte : text) {
    Append(channel, byte);
  }
  RaisePendingWriteFailure();
  for (const char byte : LineEnd) {
    Append(channel, byte);
  }
  Flush(channel);
  RaisePendingWriteFailure();
}

void StandardChannels::Append(Channel& channel, char byte) {
  // A full buffer is flushed only when another byte arrives: 256 bytes just fill it, and the 257th
  // causes the write.
  if (channel.used == channel.buffer.size()) {
    Flush(channel);
  }
  channel.buffer[channel.used++] = byte;
}

void StandardChannels::Flush(Channel& channel) {
  if (channel.used == 0) {
    return;
  }
  if (!platform_.WriteStandard(channel.stream, channel.buffer.data(),
                               channel.used)) {
    write_failed_ = true;
  }
  // The bytes are dropped even after a failed write, so Append has room again.
  channel.used = 0;
}

void StandardChannels::RaisePendingWriteFailure() {
  if (!write_failed_) {
    return;
  }
  // Cleared before the throw, so the next line on either channel does not raise the same failure
  // again.
  write_failed_ = false;
  throw RaisedFailure{InputOutputFailureKind, DiskFullMessage,
                      ReturnAddresses(platform_)};
}

}  // namespace copylaunch
