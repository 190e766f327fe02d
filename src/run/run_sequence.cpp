#include "run/run_sequence.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "run/clearing.h"
#include "run/copy.h"
#include "run/launch.h"

namespace copylaunch {
namespace {

constexpr std::size_t MostReportedReturns = 16;
constexpr std::size_t MostStartupCallers = 9;

std::string AddressText(std::uintptr_t address) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(address));
  return text;
}

std::string BackTraceLine(std::uintptr_t address) {
  return "  $" + AddressText(address);
}

// Lines for the raising address and the return addresses above it.
void WriteBackTrace(StandardChannels& channels,
                    const std::vector<std::uintptr_t>& addresses,
                    std::size_t most_returns) {
  if (addresses.empty()) return;
  const std::size_t lines = std::min(addresses.size(), most_returns + 1);
  for (std::size_t i = 0; i < lines; ++i) {
    channels.WriteErrorLine(BackTraceLine(addresses[i]));
  }
}

std::uintptr_t RaisingAddress(const std::vector<std::uintptr_t>& addresses) {
  return addresses.empty() ? 0 : addresses.front();
}

// A report that cannot be written either ends where its first line failed.
void WriteUnhandledReport(StandardChannels& channels,
                          const RaisedFailure& failure) {
  try {
    channels.WriteErrorLine("An unhandled exception occurred at $" +
                            AddressText(RaisingAddress(failure.addresses)) +
                            ":");
    channels.WriteErrorLine(failure.kind + ": " + failure.message);
    WriteBackTrace(channels, failure.addresses, MostReportedReturns);
    channels.WriteErrorLine("");
  } catch (...) {
  }
}

// A failure raised outside the tool's own code carries no addresses: they are
// taken where it is caught.
void ReportEscapedFailure(StandardChannels& channels, std::string_view kind,
                          std::string_view message) {
  try {
    WriteUnhandledReport(
        channels, RaisedFailure{std::string(kind), std::string(message),
                                CaptureRaisingAddresses(channels.platform())});
  } catch (...) {
  }
}

void WriteStartupReport(StandardChannels& channels) {
  try {
    const std::vector<std::uintptr_t> addresses =
        CaptureRaisingAddresses(channels.platform());
    channels.WriteErrorLine("Runtime error " +
                            std::to_string(StartupOutOfMemory) + " at $" +
                            AddressText(RaisingAddress(addresses)));
    WriteBackTrace(channels, addresses, MostStartupCallers);
    channels.WriteErrorLine("");
  } catch (...) {
  }
}

}  // namespace

ExitStatus RunSequence(StandardChannels& channels,
                       const ArgumentTable& arguments) {
  const PathText source = ArgumentAt(arguments, 1);
  const PathText destination = ArgumentAt(arguments, 2);
  if (!channels.platform().FileExistsAsFile(source)) {
    channels.WriteStatusLine("The specified source file is not found.");
    return ExitStatus::SourceMissing;
  }
  if (!ClearDestination(channels, source, destination)) {
    channels.WriteStatusLine("Failed to delete existing dest file.");
    return ExitStatus::DestinationNotCleared;
  }
  if (!CopyThroughMemory(channels, source, destination)) {
    channels.WriteStatusLine("Failed to copy source file to the dest.");
    return ExitStatus::CopyFailed;
  }
  if (!LaunchDestination(channels, destination)) {
    channels.WriteStatusLine("Failed to start the dest.");
    return ExitStatus::LaunchFailed;
  }
  channels.WriteStatusLine("OK.");
  return ExitStatus::Success;
}

std::uint32_t RunProcess(Platform& platform) {
  StandardChannels channels(platform);
  std::uint32_t status = 0;
  std::optional<ArgumentTable> arguments;
  try {
    platform.ReadAnsiCodePage();
    platform.FetchStandardHandles();
    arguments.emplace(TakeArguments(platform));
  } catch (const std::bad_alloc&) {
    WriteStartupReport(channels);
    channels.HandOnBoth();
    platform.EndProcess(StartupOutOfMemory);
    return StartupOutOfMemory;
  }

  try {
    status = static_cast<std::uint32_t>(RunSequence(channels, *arguments));
  } catch (const RaisedFailure& failure) {
    WriteUnhandledReport(channels, failure);
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  } catch (const std::bad_alloc&) {
    ReportEscapedFailure(channels, OutOfMemoryFailureKind, "Out of memory");
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  } catch (const std::exception& failure) {
    ReportEscapedFailure(channels, UnexpectedFailureKind, failure.what());
    status = static_cast<std::uint32_t>(ExitStatus::UnhandledFailure);
  }

  channels.HandOnBoth();
  arguments.reset();
  platform.EndProcess(status);
  return status;
}

}  // namespace copylaunch
