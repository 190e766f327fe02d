#include "run/clearing.h"

namespace copylaunch {
namespace {

// Deleting the destination would delete the source when both paths reach one
// file that has no other name.
bool DestinationIsOnlyNameOfSource(Platform& platform, const PathText& source,
                                   const PathText& destination) {
  FileIdentity source_file;
  FileIdentity destination_entry;
  if (!platform.IdentifyFile(source, true, source_file)) return false;
  if (!platform.IdentifyFile(destination, false, destination_entry)) {
    return false;
  }
  return source_file.volume == destination_entry.volume &&
         source_file.index == destination_entry.index &&
         destination_entry.link_count <= 1;
}

}  // namespace

bool ClearDestination(StandardChannels& channels, const PathText& source,
                      const PathText& destination) {
  Platform& platform = channels.platform();
  if (platform.FileExistsAsFile(destination)) {
    channels.WriteStatusLine("The dest file exists, try to delete it.");
    if (DestinationIsOnlyNameOfSource(platform, source, destination)) {
      return false;
    }
  }
  int failed_attempts = 0;
  while (platform.FileExistsAsFile(destination)) {
    if (platform.RemoveFile(destination)) break;
    if (++failed_attempts == DeleteAttemptLimit) return false;
    platform.PauseMilliseconds(DeleteRetryPause);
  }
  channels.WriteStatusLine("The dest file has been deleted.");
  return true;
}

}  // namespace copylaunch
