// SPDX-License-Identifier: MIT
// Turning the process's command line into numbered arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace copylaunch {

// Entry 0 is the module path, the entries after it the command line's tokens
// from the second one on. A line without a token keeps no entry at all.
struct ArgumentTable {
  std::vector<std::string> entries;
  // As the platform's commands take it: "/?" alone asks for help.
  bool slash_asks_help = false;
};

// Splits the command line by the tool's own rules: every byte from 1 to 32
// separates, a quote toggles quoting and is never kept, a doubled quote yields
// nothing, a backslash is ordinary. The first token (the program name as
// written) is passed over; the module path stands in its place.
ArgumentTable SplitCommandLine(std::string_view command_line,
                               std::string_view module_path);

// The table for arguments the platform has already split, the program name
// first.
ArgumentTable TableFromArguments(const std::vector<std::string>& arguments,
                                 std::string_view module_path);

// Builds the table from what the platform hands over.
ArgumentTable TakeArguments(Platform& platform);

// Argument `index`, or the empty text where the table holds none. Argument 0
// is cut to its first 255 bytes.
PathText ArgumentAt(const ArgumentTable& table, std::int32_t index);

}  // namespace copylaunch
