// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <new>
#include <optional>

#include "run/clearing.h"
#include "run/copy.h"
#include "run/fixed_texts.h"
#include "run/launch.h"
#include "run/report.h"
#include "run/usage.h"

namespace copylaunch {
namespace {

// The copy opens the source only once the old destination is gone, so a
// source that it could not open is found before anything is deleted, by the
// very call the copy makes. Nothing is read through the handle, so what its
// closing answers says nothing about the source.
bool SourceOpensForReading(Platform& platform, const PathText& source) {
  SourceFile opened;
  if (!platform.OpenSourceFile(source, opened)) {
    return false;
  }
  platform.CloseFile(opened.handle);
  return true;
}

ExitStatus RunSteps(StandardChannels& channels,
                    const ArgumentTable& arguments) {
  const PathText source = ArgumentAt(arguments, 1);
  const PathText destination = ArgumentAt(arguments, 2);
  if (!channels.platform().FileExistsAsFile(source) ||
      !SourceOpensForReading(channels.platform(), source)) {
    channels.WriteStatusLine(SourceMissingLine);
    return ExitStatus::SourceMissing;
  }
  if (!ClearDestination(channels, source, destination)) {
    channels.WriteStatusLine(DestinationNotClearedLine);
    return ExitStatus::DestinationNotCleared;
  }
  if (!CopyThroughMemory(channels, source, destination)) {
    channels.WriteStatusLine(CopyFailedLine);
    return ExitStatus::CopyFailed;
  }
  if (!LaunchDestination(channels, destination)) {
    channels.WriteStatusLine(LaunchFailedLine);
    return ExitStatus::LaunchFailed;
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
