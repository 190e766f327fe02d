// SPDX-License-Identifier: MIT
#include "run/clearing.h"

#include <new>
#include <string>
#include <utility>

#include "run/fixed_texts.h"
#include "run/progress.h"

namespace copylaunch {
namespace {

enum class GuardAnswer {
  // Another file, or another name of the source: deleting it keeps the source.
  Deletable,
  // The source's only name: kept.
  Kept,
  // A name the platform could not place, which may be the source's: kept.
  KeptUntold,
  // Gone by the time it was looked at: nothing is left to delete.
  Gone,
};

// Deleting the destination would take the source away when both paths reach
// one file and either it has no other name or the destination is the very
// entry the source path reaches (the same name spelled another way).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's own order
bool DestinationIsOnlyNameOfSource(const FileIdentity& source_file,
                                   const FileIdentity& destination_entry) {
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
  return source_file.directory_volume == destination_entry.directory_volume &&
         source_file.directory_index == destination_entry.directory_index &&
         source_file.entry_name == destination_entry.entry_name;
}

// A destination that cannot be identified may be the source itself, so it is
// kept, unless a fresh test finds it gone. One whose entry the platform finds
// missing is gone, whatever the test found.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's own order
GuardAnswer GuardSource(Platform& platform, const PathText& source,
                        const PathText& destination) {
  FileIdentity source_file;
  FileIdentity destination_entry;
  IdentityAnswer found = IdentityAnswer::CannotTell;
  if (platform.IdentifyFile(source, source_file) == IdentityAnswer::Known) {
    found = platform.IdentifyEntry(destination, destination_entry);
  }
  switch (found) {
    case IdentityAnswer::Known:
      return DestinationIsOnlyNameOfSource(source_file, destination_entry)
                 ? GuardAnswer::Kept
                 : GuardAnswer::Deletable;
    // Found by a cache that the platform no longer bears out (a share's),
    // or gone since the test: either way nothing there is deleted unguarded,
    // and the copy makes the file anew.
    case IdentityAnswer::NoSuchEntry:
      return GuardAnswer::Gone;
    case IdentityAnswer::CannotTell:
      break;
  }
  return platform.FileExistsAsFile(destination) ? GuardAnswer::KeptUntold
                                                : GuardAnswer::Gone;
}

// On a terminal, the line that tells a person what holds the destination
// and how many attempts were made. The platform's record is taken to show
// it, and kept: the cause after a failure is the latest one.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's own order
void ShowAttempt(StandardChannels& channels, const PathText& source,
                 const PathText& destination, int attempt,
                 FailureCause& taken) {
  if (!channels.ShowsProgress()) {
    return;
  }
  try {
    FailureCause latest =
        channels.platform().TakeFailureCause(source, destination);
    if (!latest.action.empty()) {
      taken = std::move(latest);
    }
    channels.DrawProgress(AttemptsLine(
        taken.action.empty()
            ? FailureCause{std::string(CannotDeleteAction), destination, {}}
            : taken,
        attempt, DeleteAttemptLimit));
  } catch (const std::bad_alloc&) {
    // A line for a person is worth no failure of the run.
  }
}

}  // namespace

bool ClearDestination(StandardChannels& channels, const PathText& source,
                      const PathText& destination, StepCause* cause) {
  Platform& platform = channels.platform();
  // The guard runs once, the first time any test finds a file, whichever test
  // that is: a first test that failed must not let the loop delete unguarded.
  // Later finds answer Deletable.
  bool guarded = false;
  auto guard_first_find = [&]() {
    if (guarded) {
      return GuardAnswer::Deletable;
    }
    guarded = true;
    channels.WriteStatusLine(DestinationExistsLine);
    return GuardSource(platform, source, destination);
  };
  GuardAnswer answer = GuardAnswer::Deletable;
  if (platform.FileExistsAsFile(destination)) {
    answer = guard_first_find();
  }
  int failed_attempts = 0;
  // The platform's latest record of a refusal, once the progress took it.
  FailureCause taken;
  while (answer == GuardAnswer::Deletable &&
         platform.FileExistsAsFile(destination)) {
    answer = guard_first_find();
    if (answer != GuardAnswer::Deletable) {
      break;
    }
    const RemovalAnswer removal = platform.RemoveFile(destination);
    if (removal == RemovalAnswer::Cleared) {
      break;
    }
    if (removal == RemovalAnswer::Final) {
      return false;
    }
    if (++failed_attempts == DeleteAttemptLimit) {
      if (cause != nullptr) {
        cause->attempts = failed_attempts;
        cause->pause_milliseconds = DeleteRetryPause;
        cause->taken = std::move(taken);
      }
      return false;
    }
    ShowAttempt(channels, source, destination, failed_attempts, taken);
    platform.PauseMilliseconds(DeleteRetryPause);
  }
  if (answer == GuardAnswer::Kept || answer == GuardAnswer::KeptUntold) {
    if (cause != nullptr) {
      cause->action = CannotDeleteAction;
      cause->path = &destination;
      cause->reason = answer == GuardAnswer::Kept ? DestinationIsSourceReason
                                                  : DestinationUntoldReason;
    }
    return false;
  }
  channels.WriteStatusLine(DestinationDeletedLine);
  return true;
}

}  // namespace copylaunch
