// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <new>
#include <optional>
#include <string_view>

#include "run/clearing.h"
#include "run/copy.h"
#include "run/failure_cause.h"
#include "run/fixed_texts.h"
#include "run/launch.h"
#include "run/report.h"
#include "run/usage.h"

namespace copylaunch {
namespace {

// The copy opens the source only once the old destination is gone, so a
// source that it could not open is found before anything is deleted, by the
// very call the copy makes. Nothing is read through the handle, so what its
// closing answers says nothing about the source. A source refused only for
// want of a handle is there: the copy cannot open it either, and the run
// ends as the failed copy it is.
bool SourceOpensForReading(Platform& platform, const PathText& source) {
  SourceFile opened;
  if (!platform.OpenSourceFile(source, opened)) {
    return opened.no_handle_left;
  }
  platform.CloseFile(opened.handle);
  return true;
}

// The step's failure line, then its cause on standard error.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command's order
ExitStatus EndWithFailure(StandardChannels& channels, std::string_view line,
                          ExitStatus status, const StepCause& cause,
                          const PathText& source, const PathText& destination) {
  channels.WriteStatusLine(line);
  // A path not given is the usage note's to tell.
  if (!source.empty() && !destination.empty()) {
    WriteStepCause(channels, cause, source, destination);
  }
  return status;
}

ExitStatus RunSteps(StandardChannels& channels,
                    const ArgumentTable& arguments) {
  const PathText source = ArgumentAt(arguments, 1);
  const PathText destination = ArgumentAt(arguments, 2);
  if (!channels.platform().FileExistsAsFile(source) ||
      !SourceOpensForReading(channels.platform(), source)) {
    return EndWithFailure(channels, SourceMissingLine,
                          ExitStatus::SourceMissing, {}, source, destination);
  }
  StepCause cause;
  if (!ClearDestination(channels, source, destination, &cause)) {
    return EndWithFailure(channels, DestinationNotClearedLine,
                          ExitStatus::DestinationNotCleared, cause, source,
                          destination);
  }
  if (!CopyThroughMemory(channels, source, destination, &cause)) {
    return EndWithFailure(channels, CopyFailedLine, ExitStatus::CopyFailed,
                          cause, source, destination);
  }
  if (!LaunchDestination(channels, destination)) {
    return EndWithFailure(channels, LaunchFailedLine, ExitStatus::LaunchFailed,
                          {}, source, destination);
  }
  channels.WriteStatusLine(SuccessLine);
  return ExitStatus::Success;
}

}  // namespace

ExitStatus RunSequence(StandardChannels& channels,
                       const ArgumentTable& arguments) {
  switch (RequestOf(arguments)) {
    case Request::Help:
      WriteHelp(channels);
      return ExitStatus::Success;
    case Request::Version:
      WriteVersion(channels);
      return ExitStatus::Success;
    case Request::Run:
      break;
  }
  const ExitStatus status = RunSteps(channels, arguments);
  if (LacksPaths(arguments)) {
    WriteUsageNote(channels);
  }
  return status;
}

namespace {

std::uint32_t EndWithStartupReport(StandardChannels& channels) {
  WriteStartupReport(channels);
  channels.FlushBoth();
  channels.platform().EndProcess(StartupOutOfMemory);
  return StartupOutOfMemory;
}

}  // namespace

std::uint32_t EndStartupOutOfMemory(Platform& platform) {
  StandardChannels channels(platform);
  platform.FetchStandardHandles();
  return EndWithStartupReport(channels);
}

std::uint32_t RunProcess(Platform& platform) {
  StandardChannels channels(platform);
  std::uint32_t status = 0;
  std::optional<ArgumentTable> arguments;
  try {
    platform.FetchStandardHandles();
    arguments.emplace(TakeArguments(platform));
  } catch (const std::bad_alloc&) {
    return EndWithStartupReport(channels);
  }

  try {
    status = static_cast<std::uint32_t>(RunSequence(channels, *arguments));
  } catch (const RaisedFailure& failure) {
    WriteUnhandledReport(channels, failure);
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  } catch (const std::bad_alloc&) {
    // Raised outside the tool's own code, so its addresses are taken here.
    WriteUnhandledReport(
        channels, RaisedFailure{OutOfMemoryFailureKind, OutOfMemoryMessage,
                                ReturnAddresses(platform)});
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  } catch (const std::exception& failure) {
    WriteUnhandledReport(channels,
                         RaisedFailure{UnexpectedFailureKind, failure.what(),
                                       ReturnAddresses(platform)});
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  }

  channels.FlushBoth();
  arguments.reset();
  platform.EndProcess(status);
  return status;
}

}  // namespace copylaunch
