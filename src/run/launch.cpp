// SPDX-License-Identifier: MIT
#include "run/launch.h"

#include "run/fixed_texts.h"

namespace copylaunch {

// Writes the starting line before asking for the launch, so it precedes RunSequence's final
// success or failure line.
bool LaunchDestination(StandardChannels& channels,
                       const PathText& destination) {
  channels.WriteStatusLine(StartingLine);
  return channels.platform().LaunchFile(destination);
}

}  // namespace copylaunch
