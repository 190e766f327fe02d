// SPDX-License-Identifier: MIT
// The cause of a failed step, one line on standard error after the run's last
// status line: "copylaunch: cannot open /srv/app/viewer: Permission denied".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/channels.h"

namespace copylaunch {

inline constexpr std::string_view CauseLead = "copylaunch: ";

// What a failed step tells of its cause by itself, in the run's own fixed
// words; an empty action leaves the cause to the platform's record.
struct StepCause {
  std::string_view action;
  // The run's path it names.
  const PathText* path = nullptr;
  std::string_view reason;
  // The deletion attempts a clearing made before it gave up, 0 for none,
  // and the pause between two of them.
  int attempts = 0;
  std::uint32_t pause_milliseconds = 0;
  // The platform's record, taken by the step to show it while it went on:
  // the cause where the platform has recorded none since.
  FailureCause taken;
};

// Writes the step's cause, or else the platform's record of the call that
// failed, when the platform shows notes on standard error. A line that
// cannot be written, or made for want of memory, is dropped: it never
// changes how the run ends.
void WriteStepCause(StandardChannels& channels, const StepCause& step,
                    const PathText& source, const PathText& destination);

// The line for a cause: "copylaunch: ACTION PATH: REASON" and the detail.
std::string CauseLine(const FailureCause& cause, std::string_view detail);

// " (100 attempts in 9.9 s)": how long the clearing tried, for its cause.
std::string AttemptsDetail(int attempts, std::uint32_t pause_milliseconds);

}  // namespace copylaunch
