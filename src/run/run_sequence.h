// SPDX-License-Identifier: MIT
// The whole run, from start-up to the process end, and its exit statuses.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "run/channels.h"
#include "run/command_line.h"

namespace copylaunch {

enum class ExitStatus : std::uint32_t {
  Success = 0,
  SourceMissing = 1,
  DestinationNotCleared = 2,
  CopyFailed = 3,
  LaunchFailed = 4,
  UnhandledFailure = 217,
};

inline constexpr std::uint32_t StartupOutOfMemory = 203;

// Checks the source (a file that opens for reading as the copy opens it),
// clears the destination, copies and launches, stopping at the first step
// that fails; writes exactly one final line, and the usage note after it when
// a path was not given. A sole --help or --version is answered instead, and
// nothing else is done.
ExitStatus RunSequence(StandardChannels& channels,
                       const ArgumentTable& arguments);

// The whole process: start-up, the run sequence, the unhandled-failure report
// and the process end. Returns the exit code it ended the process with.
std::uint32_t RunProcess(Platform& platform);

// Ends a start that ran out of memory before RunProcess could take the command
// line (the C runtime's own copy of the arguments): the start-up report and
// StartupOutOfMemory, as when memory runs out while the line is taken.
std::uint32_t EndStartupOutOfMemory(Platform& platform);

}  // namespace copylaunch
