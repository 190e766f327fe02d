// SPDX-License-Identifier: MIT
// The line a person watching a terminal sees while a step takes long: the
// copy's bytes, rate and time left, the clearing's attempts. Drawn over in
// place on standard error, erased before the next line, never written
// anywhere else.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/channels.h"

namespace copylaunch {

// How long a copy runs before its line shows, and the least time between two
// drawings of it.
inline constexpr std::uint64_t ProgressDelay = 1000;  // milliseconds
inline constexpr std::uint64_t ProgressRedraw = 250;  // milliseconds

// A line of text for the progress, at most ProgressWidth bytes.
struct ProgressText {
  std::array<char, ProgressWidth> bytes{};
  std::size_t used = 0;
  std::string_view view() const { return {bytes.data(), used}; }
};

// "  1.2 GiB of 2.0 GiB  61%  98.4 MiB/s  0:08 left": `done` of `total`
// bytes, `moved` of them in the `elapsed` milliseconds the rate is taken
// over.
ProgressText CopyProgressText(std::int64_t done, std::int64_t total,
                              std::int64_t moved, std::uint64_t elapsed);

// The copy's line, told of its bytes from any of the copy's threads. One
// thread at a time reads the clock and draws; the others pass on, so no
// thread waits on another's write.
class CopyProgressLine final : public CopyProgress {
 public:
  CopyProgressLine(StandardChannels& channels, std::int64_t total)
      : channels_(channels), total_(total) {}

  void Copied(std::int64_t total_done) override;

 private:
  StandardChannels& channels_;
  const std::int64_t total_;
  std::atomic<bool> busy_{false};
  // Kept by the thread that holds busy_.
  bool started_ = false;
  bool hidden_ = false;  // standard error is no terminal
  std::uint64_t start_ = 0;
  std::uint64_t next_drawing_ = 0;
  std::int64_t first_done_ = 0;
  std::int64_t done_ = 0;
};

// The clearing's line after a refused attempt: the cause the platform gave,
// "copylaunch: cannot delete PATH: REASON (attempt 12 of 100)", its reason
// cut short to fit the width.
std::string AttemptsLine(const FailureCause& cause, int attempt, int limit);

}  // namespace copylaunch
