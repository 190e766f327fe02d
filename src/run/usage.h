// SPDX-License-Identifier: MIT
// The options a person asks the tool about (--help, --version), and the usage
// note after a run that was given too few arguments.
#pragma once

#include "run/channels.h"
#include "run/command_line.h"

namespace copylaunch {

// What the command line asks for. An option counts only as the sole
// argument: with two, both are paths, whatever they are named.
enum class Request { Run, Help, Version };

Request RequestOf(const ArgumentTable& arguments);

// True when the command line holds fewer than the source and the destination.
bool LacksPaths(const ArgumentTable& arguments);

// The help or the version on standard output, as status lines are written:
// a line that cannot be written raises.
void WriteHelp(StandardChannels& channels);
void WriteVersion(StandardChannels& channels);

// The usage line on standard error, where the platform shows notes there;
// dropped when it cannot be written.
void WriteUsageNote(StandardChannels& channels);

}  // namespace copylaunch
