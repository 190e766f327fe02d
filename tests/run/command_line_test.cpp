// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace copylaunch {
namespace {

// Checks how a command line becomes an argument table and how the table is read. Entry 0 is the
// module path, whatever the first token says, and the entries after it are the arguments; a blank
// line gives no entries at all. TakeArguments gets both from the platform and splits the line only
// if it was not handed over in parts.
const std::string Module = "C:\\tools\\copylaunch.exe";

struct SplitCase {
  std::string line;
  // Counts entry 0 too, so "tool src dst" gives 3 with two arguments listed.
  std::int32_t count;
  std::vector<std::string> arguments;  // entries 1 to count - 1
};

// PrintToString quotes and escapes the line, which keeps control characters and high bytes
// readable in a failure message.
void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.line);
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsByTheTokenRules) {
  const SplitCase& c = GetParam();
  const ArgumentTable table = SplitCommandLine(c.line, Module);
  EXPECT_EQ(table.entries.size(), static_cast<std::size_t>(c.count));
  for (std::size_t i = 0; i < c.arguments.size(); ++i) {
    EXPECT_EQ(ArgumentAt(table, static_cast<std::int32_t>(i + 1)),
              c.arguments[i])
        << "argument " << i + 1;
  }
  // The index equal to the count is the first one outside the table and must give the empty text.
  EXPECT_EQ(ArgumentAt(table, c.count), "");
}

// Control characters separate like blanks, while bytes from 0x7F up belong to a token. A quote is
// dropped and only switches quoting on or off, so a"b c"d becomes ab cd and """" an empty
// argument. A backslash before a quote escapes nothing, an unclosed quote runs to the end, and a
// NUL ends the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"tool src dst", 3, {"src", "dst"}},
        SplitCase{"  tool   src\tdst  ", 3, {"src", "dst"}},
        SplitCase{
            std::string("\ntool\x1fsrc\x01") + "dst\x1f", 3, {"src", "dst"}},
        SplitCase{R"(tool "C:\My Files\a.exe" "D:\out dir\b.exe")",
                  3,
                  {R"(C:\My Files\a.exe)", R"(D:\out dir\b.exe)"}},
        SplitCase{R"(tool a"b c"d dst)", 3, {"ab cd", "dst"}},
        SplitCase{R"(tool "" dst)", 3, {"", "dst"}},
        SplitCase{R"(tool "a""b c" dst)", 3, {"ab c", "dst"}},
        SplitCase{R"(tool """a b" dst)", 3, {"a b", "dst"}},
        SplitCase{R"(tool "C:\dir\" dst)", 3, {R"(C:\dir\)", "dst"}},
        SplitCase{R"(tool "a b dst)", 2, {"a b dst"}},
        SplitCase{R"("C:\Program Files\tool.exe" src dst)", 3, {"src", "dst"}},
        SplitCase{"tool src", 2, {"src"}}, SplitCase{"tool", 1, {}},
        SplitCase{"tool a b c", 4, {"a", "b", "c"}},
        SplitCase{"tool \"\"\"\" x", 3, {"", "x"}},
        SplitCase{"tool \x7f\x80\xff\xe4\xb8\xad b",
                  3,
                  {"\x7f\x80\xff\xe4\xb8\xad", "b"}},
        SplitCase{"tool \"a\tb\nc\" d", 3, {"a\tb\nc", "d"}},
        SplitCase{"", 0, {}}, SplitCase{" \t\r\n ", 0, {}},
        SplitCase{std::string("tool a\0b", 8), 2, {"a"}}));

TEST(ArgumentAtTest, ReturnsTheEmptyTextOutsideTheTable) {
  const ArgumentTable table = SplitCommandLine("tool src", Module);
  // The table has two entries, so 2 is the first index past its end.
  for (std::int32_t index : {-1, 2, 3, 1000}) {
    EXPECT_EQ(ArgumentAt(table, index), "") << index;
  }
  EXPECT_EQ(ArgumentAt(table, 0), Module);

  const ArgumentTable empty = SplitCommandLine("", Module);
  // Without entries even index 0 is outside the table, and the module path is not filled in.
  EXPECT_EQ(ArgumentAt(empty, 0), "");
  EXPECT_TRUE(empty.entries.empty());
}

TEST(ArgumentAtTest, CutsOnlyTheModulePathTo255Bytes) {
  const std::string long_name(300, 'm');
  const std::string long_argument(1000, 'a');
  const ArgumentTable table =
      SplitCommandLine("tool " + long_argument, long_name);
  EXPECT_EQ(ArgumentAt(table, 0), std::string(255, 'm'));
  EXPECT_EQ(ArgumentAt(table, 1), long_argument);
}

TEST(TakeArgumentsTest, UsesTheSplitArgumentsWherePlatformHandsThemOver) {
  test_support::FakePlatform platform;
  // Arguments that arrive split are taken as they are: quotes and blanks inside them stay, and an
  // empty one at the end still counts. Only the first is replaced, by the module path.
  platform.SetArguments({"./copylaunch", "a \"b\"", ""});
  const ArgumentTable table = TakeArguments(platform);
  EXPECT_EQ(table.entries.size(), 3u);
  EXPECT_EQ(ArgumentAt(table, 0), "C:\\tools\\copylaunch.exe");
  EXPECT_EQ(ArgumentAt(table, 1), "a \"b\"");
  EXPECT_EQ(ArgumentAt(table, 2), "");
  // The module path is fetched before the command line.
  EXPECT_EQ(platform.CallNames(),
            (std::vector<std::string>{"ModuleFileName", "FetchCommandLine"}));
}

TEST(TakeArgumentsTest, SplitsAWholeCommandLine) {
  test_support::FakePlatform platform;
  // The quoted program name is one token despite its blank; otherwise "a b" would not be argument
  // 1.
  platform.SetCommandLine(R"("my tool" "a b" c)");
  const ArgumentTable table = TakeArguments(platform);
  EXPECT_EQ(table.entries.size(), 3u);
  EXPECT_EQ(ArgumentAt(table, 1), "a b");
  EXPECT_EQ(ArgumentAt(table, 2), "c");
}

}  // namespace
}  // namespace copylaunch
