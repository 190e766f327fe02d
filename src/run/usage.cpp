// SPDX-License-Identifier: MIT
#include "run/usage.h"

#include <cstddef>

#include "run/fixed_texts.h"

namespace copylaunch {
namespace {

// Entry 0, the program, then the arguments.
constexpr std::size_t EntriesWithOneArgument = 2;
constexpr std::size_t EntriesWithBothPaths = 3;

}  // namespace

Request RequestOf(const ArgumentTable& arguments) {
  if (arguments.entries.size() != EntriesWithOneArgument) {
    return Request::Run;
  }
  const std::string& sole = arguments.entries[1];
  if (sole == HelpOption ||
      (arguments.slash_asks_help && sole == SlashHelpOption)) {
    return Request::Help;
  }
  if (sole == VersionOption) {
    return Request::Version;
  }
  return Request::Run;
}

bool LacksPaths(const ArgumentTable& arguments) {
  return arguments.entries.size() < EntriesWithBothPaths;
}

void WriteHelp(StandardChannels& channels) {
  for (const std::string_view line : HelpLines) {
    channels.WriteStatusLine(line);
  }
}

void WriteVersion(StandardChannels& channels) {
  channels.WriteStatusLine(VersionLine);
}

void WriteUsageNote(StandardChannels& channels) {
  channels.WriteNoteLine(UsageNoteLine);
}

}  // namespace copylaunch
