// SPDX-License-Identifier: MIT
#include "run/channels.h"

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

void StandardChannels::FlushBoth() {
  Flush(output_);
  Flush(error_);
}

void StandardChannels::WriteLine(Channel& channel, std::string_view text) {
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
  channel.used = 0;
}

void StandardChannels::RaisePendingWriteFailure() {
  if (!write_failed_) {
    return;
  }
  write_failed_ = false;
  throw RaisedFailure{InputOutputFailureKind, DiskFullMessage,
                      ReturnAddresses(platform_)};
}

}  // namespace copylaunch
