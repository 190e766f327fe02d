#include "run/launch.h"

namespace copylaunch {

bool LaunchDestination(StandardChannels& channels,
                       const PathText& destination) {
  channels.WriteStatusLine("Starting the dest.");
  return channels.platform().RequestOpen(destination);
}

}  // namespace copylaunch
