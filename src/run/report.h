// SPDX-License-Identifier: MIT
// The two failure reports on standard error: the unhandled-failure report
// (exit code 217) and the start-up report (203), with the return addresses
// they name. Everything here works without the heap, since a report may have
// to tell of memory that has run out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "run/channels.h"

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

// Writes the 217 report of the failure. A report that cannot be written
// either ends where its first line failed.
void WriteUnhandledReport(StandardChannels& channels,
                          const RaisedFailure& failure);
// Writes the 203 report, with the addresses of its caller.
void WriteStartupReport(StandardChannels& channels);

}  // namespace copylaunch
