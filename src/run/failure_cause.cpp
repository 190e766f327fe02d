// SPDX-License-Identifier: MIT
#include "run/failure_cause.h"

#include <new>
#include <string>

namespace copylaunch {

void WriteStepCause(StandardChannels& channels, const StepCause& step,
                    const PathText& source, const PathText& destination) {
  Platform& platform = channels.platform();
  // Asked first, so that a platform that shows no notes is never asked to
  // put a cause in words.
  if (!channels.ShowsNotes()) {
    return;
  }
  try {
    FailureCause cause =
        step.action.empty()
            ? platform.TakeFailureCause(source, destination)
            : FailureCause{std::string(step.action),
                           step.path != nullptr ? *step.path : PathText(),
                           std::string(step.reason)};
    if (cause.action.empty()) {
      cause = step.taken;
    }
    if (cause.action.empty()) {
      return;
    }
    channels.WriteNoteLine(CauseLine(
        cause, step.attempts > 0
                   ? AttemptsDetail(step.attempts, step.pause_milliseconds)
                   : std::string()));
  } catch (const std::bad_alloc&) {
    // The run's own end matters more than its explanation.
  }
}

std::string CauseLine(const FailureCause& cause, std::string_view detail) {
  std::string line(CauseLead);
  line += cause.action;
  if (!cause.path.empty()) {
    line += ' ';
    line += cause.path;
  }
  if (!cause.reason.empty()) {
    line += ": ";
    line += cause.reason;
  }
  line += detail;
  return line;
}

namespace {

constexpr std::uint64_t MillisecondsPerSecond = 1000;
constexpr std::uint64_t MillisecondsPerTenth = 100;

}  // namespace

std::string AttemptsDetail(int attempts, std::uint32_t pause_milliseconds) {
  const std::uint64_t waited =
      attempts > 1
          ? static_cast<std::uint64_t>(attempts - 1) * pause_milliseconds
          : 0;
  return " (" + std::to_string(attempts) +
         (attempts == 1 ? " attempt in " : " attempts in ") +
         std::to_string(waited / MillisecondsPerSecond) + "." +
         std::to_string(waited % MillisecondsPerSecond / MillisecondsPerTenth) +
         " s)";
}

}  // namespace copylaunch
