// SPDX-License-Identifier: MIT
// The last step of a run: the copy launched as its type asks.
#pragma once

#include "platform/platform.h"
#include "run/channels.h"

namespace copylaunch {

// Asks the platform once to launch the destination as its type asks; true when
// the launch was accepted.
bool LaunchDestination(StandardChannels& channels, const PathText& destination);

}  // namespace copylaunch
