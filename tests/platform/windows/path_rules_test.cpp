// SPDX-License-Identifier: MIT
#include "platform/windows/path_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace copylaunch::windows_platform {
namespace {

struct ConverterCall {
  std::uint32_t code_page;
  std::uint32_t flags;
  std::string bytes;  // exactly the count the converter was given
  int count;
  bool has_output;
  int capacity;
};

// Converts as Latin-1 would, one unit per byte, and records every call.
class RecordingConverter {
 public:
  std::vector<ConverterCall> calls;
  // Overrides the answer of the first call (units needed) when set.
  int needed_answer = -2;
  int output_answer = -2;

  MultiByteConverter Function() {
    return [this](std::uint32_t code_page, std::uint32_t flags,
                  const char* bytes, int count, char16_t* units, int capacity) {
      calls.push_back({code_page, flags,
                       bytes != nullptr && count > 0
                           ? std::string(bytes, static_cast<std::size_t>(count))
                           : std::string(),
                       count, units != nullptr, capacity});
      if (units == nullptr) {
        return needed_answer != -2 ? needed_answer : count;
      }
      for (int i = 0; i < count && i < capacity; ++i) {
        units[i] = static_cast<unsigned char>(bytes[i]);
      }
      return output_answer != -2 ? output_answer : count;
    };
  }
};

TEST(WidenPath, EmptyPathIsAnEmptyStringWithoutAskingTheConverter) {
  RecordingConverter converter;
  const std::optional<WidePath> wide =
      WidenPath("", 65001, converter.Function());
  ASSERT_TRUE(wide.has_value());
  EXPECT_TRUE(wide->empty());
  EXPECT_EQ(wide->c_str()[0], u'\0');
  EXPECT_TRUE(converter.calls.empty());
}

struct CodePageCase {
  std::uint32_t code_page;
  std::uint32_t flags;
};

void PrintTo(const CodePageCase& test, std::ostream* out) {
  *out << "code page " << test.code_page;
}

class WidenPathCodePage : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(WidenPathCodePage, TwoCallsWithTheExactCountAndTheCodePagesFlags) {
  const CodePageCase& test = GetParam();
  RecordingConverter converter;
  // Trailing blanks and dots, a wildcard and high bytes stay as they are.
  const PathText path = "dir\\f\xC3\xBCr*. .";

  const std::optional<WidePath> converted =
      WidenPath(path, test.code_page, converter.Function());
  ASSERT_TRUE(converted.has_value());
  const WidePath& wide = *converted;

  ASSERT_EQ(converter.calls.size(), 2u);
  for (const ConverterCall& call : converter.calls) {
    EXPECT_EQ(call.code_page, test.code_page);
    EXPECT_EQ(call.flags, test.flags);
    EXPECT_EQ(call.bytes, path);
    EXPECT_EQ(call.count, static_cast<int>(path.size()));
  }
  EXPECT_FALSE(converter.calls[0].has_output);
  EXPECT_EQ(converter.calls[0].capacity, 0);
  EXPECT_TRUE(converter.calls[1].has_output);
  EXPECT_EQ(converter.calls[1].capacity, static_cast<int>(path.size()));

  ASSERT_EQ(wide.size(), path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(wide[i], static_cast<unsigned char>(path[i])) << i;
  }
  EXPECT_EQ(wide.c_str()[wide.size()], u'\0');
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, WidenPathCodePage,
    ::testing::Values(CodePageCase{65001, 0}, CodePageCase{1252, 1},
                      CodePageCase{932, 1}, CodePageCase{437, 1}),
    [](const ::testing::TestParamInfo<CodePageCase>& param) {
      return "CodePage" + std::to_string(param.param.code_page);
    });

TEST(WidenPath, RefusedConversionGivesNoPathWithoutASecondCall) {
  for (const int answer : {0, -1}) {
    RecordingConverter converter;
    converter.needed_answer = answer;
    EXPECT_FALSE(WidenPath("abc", 1252, converter.Function()).has_value())
        << answer;
    EXPECT_EQ(converter.calls.size(), 1u) << answer;
  }
}

struct SecondAnswerCase {
  int needed;
  int written;
  std::optional<WidePath> expected;
};

// A code page whose characters take two bytes each gives fewer units than
// bytes: the capacity is what the first call named, the path what the second
// wrote, and a second call that wrote nothing (or more than its capacity)
// leaves no path at all rather than one of NUL units.
TEST(WidenPath, TakesTheRoomTheFirstCallNamedAndTheUnitsTheSecondWrote) {
  const SecondAnswerCase cases[] = {
      {2, 2, WidePath(u"ab")}, {4, 2, WidePath(u"ab")}, {2, 0, std::nullopt},
      {2, -1, std::nullopt},   {2, 3, std::nullopt},
  };
  for (const SecondAnswerCase& c : cases) {
    RecordingConverter converter;
    converter.needed_answer = c.needed;
    converter.output_answer = c.written;
    const std::optional<WidePath> wide =
        WidenPath("abcd", 936, converter.Function());
    ASSERT_EQ(converter.calls.size(), 2u);
    EXPECT_EQ(converter.calls[1].capacity, c.needed);
    EXPECT_EQ(converter.calls[1].count, 4);
    EXPECT_EQ(wide, c.expected) << c.needed << " then " << c.written;
  }
}

}  // namespace
}  // namespace copylaunch::windows_platform
