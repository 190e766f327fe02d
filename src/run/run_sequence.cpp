// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "run/clearing.h"
#include "run/copy.h"
#include "run/fixed_texts.h"
#include "run/launch.h"

namespace copylaunch {
namespace {

constexpr std::size_t MostReportedReturns = 16;
constexpr std::size_t AddressDigits = 16;
constexpr std::size_t ReportLineCapacity = 512;
constexpr std::size_t MostStartupCallers = 9;

// The reports are put together without the heap, since they may have to tell
// of memory that has run out.
class ReportLine {
 public:
  ReportLine& Add(std::string_view text) {
    const std::size_t taken = std::min(bytes_.size() - length_, text.size());
    std::copy_n(text.data(), taken, bytes_.data() + length_);
    length_ += taken;
    return *this;
  }
  ReportLine& AddAddress(std::uintptr_t address) {
    char text[AddressDigits + 1];
    // Sixteen digits and the NUL always fit, so the count is known.
    (void)std::snprintf(text, sizeof text, "%016llX",
                        static_cast<unsigned long long>(address));
    return Add(std::string_view(text, AddressDigits));
  }
  ReportLine& AddNumber(std::uint32_t number) {
    char text[std::numeric_limits<std::uint32_t>::digits10 + 1];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    return Add(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  std::string_view Text() const { return {bytes_.data(), length_}; }

 private:
  std::array<char, ReportLineCapacity> bytes_{};
  std::size_t length_ = 0;
};

std::uintptr_t RaisingAddress(std::span<const std::uintptr_t> addresses) {
  return addresses.empty() ? 0 : addresses.front();
}

void WriteBackTraceLine(StandardChannels& channels, std::uintptr_t address) {
  channels.WriteErrorLine(
      ReportLine().Add(BackTracePrefix).AddAddress(address).Text());
}

// The line for the raising address that the heading named, also when none
// could be captured and the heading names 0, so that the report keeps its
// form; then the return addresses above it.
void WriteBackTrace(StandardChannels& channels,
                    std::span<const std::uintptr_t> addresses,
                    std::size_t most_returns) {
  WriteBackTraceLine(channels, RaisingAddress(addresses));
  const std::size_t lines = std::min(addresses.size(), most_returns + 1);
  for (std::size_t i = 1; i < lines; ++i) {
    WriteBackTraceLine(channels, addresses[i]);
  }
}

// A report that cannot be written either ends where its first line failed.
void WriteUnhandledReport(StandardChannels& channels,
                          const RaisedFailure& failure) {
  const std::span<const std::uintptr_t> addresses = failure.addresses.View();
  try {
    channels.WriteErrorLine(ReportLine()
                                .Add(UnhandledHeading)
                                .AddAddress(RaisingAddress(addresses))
                                .Add(UnhandledHeadingEnd)
                                .Text());
    channels.WriteErrorLine(ReportLine()
                                .Add(failure.kind)
                                .Add(KindSeparator)
                                .Add(failure.message)
                                .Text());
    WriteBackTrace(channels, addresses, MostReportedReturns);
    channels.WriteErrorLine("");
  } catch (...) {
  }
}

void WriteStartupReport(StandardChannels& channels) {
  try {
    const ReturnAddresses caught(channels.platform());
    const std::span<const std::uintptr_t> addresses = caught.View();
    channels.WriteErrorLine(ReportLine()
                                .Add(StartupHeading)
                                .AddNumber(StartupOutOfMemory)
                                .Add(StartupAddressLeadIn)
                                .AddAddress(RaisingAddress(addresses))
                                .Text());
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

std::uint32_t RunProcess(Platform& platform) {
  StandardChannels channels(platform);
  std::uint32_t status = 0;
  std::optional<ArgumentTable> arguments;
  try {
    platform.LatchAnsiCodePage();
    platform.FetchStandardHandles();
    arguments.emplace(TakeArguments(platform));
  } catch (const std::bad_alloc&) {
    WriteStartupReport(channels);
    channels.FlushBoth();
    platform.EndProcess(StartupOutOfMemory);
    return StartupOutOfMemory;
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
