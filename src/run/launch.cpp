#include "run/launch.h"

namespace copylaunch {
namespace {
constexpr std::uintptr_t HighestRefusal = 32;
}

bool LaunchDestination(StandardChannels& channels,
                       const PathText& destination) {
  channels.WriteStatusLine("Starting the dest.");
  return channels.platform().OpenWithShell(destination) > HighestRefusal;
}

}  // namespace copylaunch
