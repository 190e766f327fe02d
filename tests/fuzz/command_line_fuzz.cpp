// SPDX-License-Identifier: MIT
// Checks SplitCommandLine and ArgumentAt on any byte string against a model
// of the token rules written here from the rules alone, and checks what must
// hold of every table. The splitter gets exactly the fuzzer's bytes, so a
// read past their end is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "run/command_line.h"

namespace {

using copylaunch::ArgumentAt;
using copylaunch::ArgumentTable;
using copylaunch::SplitCommandLine;

constexpr unsigned char Quote = 34;

bool Separates(unsigned char byte) { return byte >= 1 && byte <= 32; }

struct ModelToken {
  std::string bytes;
  std::vector<bool> quoted;  // for each kept byte: inside a quoted stretch
};

// The rules restated on runs of quotes: a run yields no byte and flips the
// quoting exactly when its length is odd. Outside quotes a separator ends
// the token; every other byte is kept.
std::vector<ModelToken> ModelSplit(std::string_view line) {
  const std::size_t end = std::min(line.find('\0'), line.size());
  std::vector<ModelToken> tokens;
  bool in_token = false;
  bool quoted = false;
  std::size_t at = 0;
  while (at < end) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte == Quote) {
      std::size_t run = 0;
      while (at + run < end &&
             static_cast<unsigned char>(line[at + run]) == Quote) {
        ++run;
      }
      if (!in_token) {
        tokens.emplace_back();
        in_token = true;
        quoted = false;
      }
      if (run % 2 == 1) quoted = !quoted;
      at += run;
      continue;
    }
    if (Separates(byte) && (!in_token || !quoted)) {
      in_token = false;
      ++at;
      continue;
    }
    if (!in_token) {
      tokens.emplace_back();
      in_token = true;
      quoted = false;
    }
    tokens.back().bytes.push_back(static_cast<char>(byte));
    tokens.back().quoted.push_back(quoted);
    ++at;
  }
  return tokens;
}

[[noreturn]] void Broken(const char* what, std::int64_t index) {
  std::fprintf(stderr, "command line fuzz: %s (argument %lld)\n", what,
               static_cast<long long>(index));
  std::abort();
}

const std::string& ModulePath() {
  static const std::string path = [] {
    std::string made = "/opt/copylaunch/";
    while (made.size() < 300) made += "a-rather-long-folder-name/";
    return made + "copylaunch";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const ArgumentTable table = SplitCommandLine(line, ModulePath());
  const std::vector<ModelToken> model = ModelSplit(line);

  const auto count = static_cast<std::int32_t>(table.entries.size());
  if (table.entries.size() != model.size()) {
    Broken("the count differs from the model's", count);
  }
  const bool line_has_quote =
      line.substr(0, line.find('\0')).find('"') != std::string_view::npos;
  std::size_t kept_bytes = 0;
  for (std::int32_t index = 1; index < count; ++index) {
    const ModelToken& expected = model[static_cast<std::size_t>(index)];
    const std::string& entry = table.entries[static_cast<std::size_t>(index)];
    if (entry != expected.bytes)
      Broken("an entry differs from the model", index);
    if (ArgumentAt(table, index) != entry) {
      Broken("ArgumentAt differs from the entry", index);
    }
    if (entry.find('"') != std::string::npos) {
      Broken("a quote in an argument", index);
    }
    if (entry.find('\0') != std::string::npos) {
      Broken("a NUL in an argument", index);
    }
    for (std::size_t i = 0; i < entry.size(); ++i) {
      if (static_cast<unsigned char>(entry[i]) < 33 && !expected.quoted[i]) {
        Broken("a separator kept outside a quoted stretch", index);
      }
    }
    if (!line_has_quote) {
      if (entry.empty()) Broken("an empty argument without quotes", index);
      for (const char byte : entry) {
        if (static_cast<unsigned char>(byte) < 33) {
          Broken("a separator kept on a line without quotes", index);
        }
      }
    }
    kept_bytes += entry.size();
  }
  if (kept_bytes > size) Broken("more bytes kept than given", -1);

  const std::string expected_zero =
      count > 0 ? ModulePath().substr(0, 255) : std::string();
  if (ArgumentAt(table, 0) != expected_zero) {
    Broken("argument 0 is not the module path cut to 255 bytes", 0);
  }
  for (const std::int32_t outside :
       {std::numeric_limits<std::int32_t>::min(), -1, count, count + 1,
        std::numeric_limits<std::int32_t>::max()}) {
    if (!ArgumentAt(table, outside).empty()) {
      Broken("an argument the line does not hold is not empty", outside);
    }
  }
  return 0;
}
