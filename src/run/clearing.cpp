// SPDX-License-Identifier: MIT
#include "run/clearing.h"

#include "run/fixed_texts.h"

namespace copylaunch {
namespace {

// Deleting the destination would take the source away when both paths reach
// one file and either it has no other name or the destination is the very
// entry the source path reaches (the same name spelled another way).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's own order
bool DestinationIsOnlyNameOfSource(Platform& platform, const PathText& source,
                                   const PathText& destination) {
  FileIdentity source_file;
  FileIdentity destination_entry;
  if (!platform.IdentifyFile(source, source_file)) {
    return false;
  }
  if (!platform.IdentifyEntry(destination, destination_entry)) {
    return false;
  }
  if (source_file.volume != destination_entry.volume ||
      source_file.index != destination_entry.index) {
    return false;
  }
  if (destination_entry.link_count <= 1) {
    return true;
  }
  if (source_file.entry_name.empty() || destination_entry.entry_name.empty()) {
    return true;
  }
  return source_file.folder_volume == destination_entry.folder_volume &&
         source_file.folder_index == destination_entry.folder_index &&
         source_file.entry_name == destination_entry.entry_name;
}

}  // namespace

bool ClearDestination(StandardChannels& channels, const PathText& source,
                      const PathText& destination) {
  Platform& platform = channels.platform();
  if (platform.FileExistsAsFile(destination)) {
    channels.WriteStatusLine(DestinationExistsLine);
    if (DestinationIsOnlyNameOfSource(platform, source, destination)) {
      return false;
    }
  }
  int failed_attempts = 0;
  while (platform.FileExistsAsFile(destination)) {
    if (platform.RemoveFile(destination)) {
      break;
    }
    if (++failed_attempts == DeleteAttemptLimit) {
      return false;
    }
    platform.PauseMilliseconds(DeleteRetryPause);
  }
  channels.WriteStatusLine(DestinationDeletedLine);
  return true;
}

}  // namespace copylaunch
