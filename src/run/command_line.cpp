// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <cstddef>

namespace copylaunch {
namespace {

constexpr std::size_t ModulePathShownLimit = 255;

// Every control byte and the space separate arguments.
constexpr unsigned char LastSeparator = ' ';

// NUL is not a separator; ReadToken ends a token at it even inside quotes.
bool IsSeparator(unsigned char byte) {
  return byte >= 1 && byte <= LastSeparator;
}

constexpr char Quote = '"';

// Reads one token from `position` with the token rules, handing each kept byte
// to `keep`; returns the position where the token ended.
template <typename Keep>
std::size_t ReadToken(std::string_view line, std::size_t position, Keep keep) {
  bool in_quotes = false;
  while (position < line.size()) {
    const unsigned char byte = static_cast<unsigned char>(line[position]);
    if (byte == 0) {
      break;
    }
    // Inside quotes a separator is kept as text, so a quote that is never closed runs the token to
    // the end of the line.
    if (IsSeparator(byte) && !in_quotes) {
      break;
    }
    if (byte == Quote) {
      // Tested before the toggle, so a doubled quote leaves the quoting state as it was: "a""b c"
      // is one token, ab c.
      if (position + 1 < line.size() && line[position + 1] == Quote) {
        position += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++position;
      continue;
    }
    keep(line[position]);
    ++position;
  }
  return position;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the platform's order
ArgumentTable SplitCommandLine(std::string_view command_line,
                               std::string_view module_path) {
  // The line ends at its first NUL, as the platform's string does.
  const std::size_t end = command_line.find('\0');
  // The loop below relies on this cut: ReadToken returns its starting position when it meets a NUL
  // there, so a NUL left in the line would keep the loop from advancing.
  if (end != std::string_view::npos) {
    command_line = command_line.substr(0, end);
  }

  ArgumentTable table;
  table.entries.emplace_back(module_path);
  std::size_t tokens = 0;
  std::size_t position = 0;
  while (position < command_line.size()) {
    while (position < command_line.size() &&
           IsSeparator(static_cast<unsigned char>(command_line[position]))) {
      ++position;
    }
    if (position == command_line.size()) {
      break;
    }
    // The program name is read by the same quoting rules, so a quoted path with spaces counts as
    // one token.
    if (tokens == 0) {
      position = ReadToken(command_line, position, [](char) {});
    } else {
      // The first pass only counts the kept bytes and leaves position alone; the second reads the
      // same token into a string reserved to that size.
      std::size_t kept = 0;
      ReadToken(command_line, position, [&kept](char) { ++kept; });
      std::string token;
      token.reserve(kept);
      position = ReadToken(command_line, position,
                           [&token](char byte) { token.push_back(byte); });
      // A token that is just a doubled quote is stored as an empty entry, so the arguments after
      // it keep their numbers.
      table.entries.push_back(std::move(token));
    }
    ++tokens;
  }
  // An empty line, or one of separators alone, drops the module path too, so even argument 0 reads
  // as empty.
  if (tokens == 0) {
    table.entries.clear();
  }
  return table;
}

ArgumentTable TableFromArguments(const std::vector<std::string>& arguments,
                                 std::string_view module_path) {
  ArgumentTable table;
  if (arguments.empty()) {
    return table;
  }
  table.entries.reserve(arguments.size());
  table.entries.emplace_back(module_path);
  // Skips the program name, whose place the module path has taken; the empty case has returned
  // above, so begin() + 1 is valid.
  table.entries.insert(table.entries.end(), arguments.begin() + 1,
                       arguments.end());
  return table;
}

ArgumentTable TakeArguments(Platform& platform) {
  const std::string module_path = platform.ModuleFileName();
  CommandLineBytes bytes = platform.FetchCommandLine();
  ArgumentTable table = bytes.whole_line
                            ? SplitCommandLine(bytes.line, module_path)
                            : TableFromArguments(bytes.arguments, module_path);
  table.slash_asks_help = bytes.slash_asks_help;
  return table;
}

PathText ArgumentAt(const ArgumentTable& table, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) {
    return PathText();
  }
  const std::string& entry = table.entries[static_cast<std::size_t>(index)];
  // The cut is made on reading, and the table keeps the whole path: of 300 bytes, the first 255
  // are returned.
  if (index == 0) {
    return entry.substr(0, ModulePathShownLimit);
  }
  return entry;
}

}  // namespace copylaunch
