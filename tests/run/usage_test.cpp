// SPDX-License-Identifier: MIT
#include "run/usage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>

#include "run/run_sequence.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::FakeCall;
using test_support::FakePlatform;
using test_support::Fault;
using test_support::FileHolding;

using test_support::CopingPrinted;
using test_support::CopyFailedPrinted;
using test_support::DeletedPrinted;
using test_support::HelpPrinted;
using test_support::NotFoundPrinted;
using test_support::OkPrinted;
using test_support::StartingPrinted;
using test_support::UsageNotePrinted;
using test_support::VersionPrinted;

const std::string CopiedPrinted =
    DeletedPrinted + CopingPrinted + StartingPrinted + OkPrinted;

// What a run made of the command line: the argument vector of a POSIX
// build, or the whole line of the Windows build.
struct UsageCase {
  const char* what;
  std::vector<std::string> arguments;
  const char* line;  // when set, the Windows command line instead
  bool notes_shown;
  std::string output;
  std::string error;
  std::uint32_t status;
  std::vector<std::string> files_made = {};
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.what; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Calls that answer an option: the start-up, the writes and the end.
const std::set<std::string> CallsOfAnAnswer = {
    "FetchStandardHandles", "ModuleFileName", "FetchCommandLine",
    "WriteStandard", "EndProcess"};

TEST_P(UsageTest, AnswersTheCommandLine) {
  const UsageCase& c = GetParam();
  FakePlatform platform;
  if (c.line != nullptr) {
    platform.SetCommandLine(c.line);
  } else {
    platform.SetArguments(c.arguments);
  }
  platform.notes_on_standard_error = c.notes_shown;
  for (const char* name : {"--help", "./--help", "--version", "src"}) {
    platform.files[name] = FileHolding(std::string("bytes of ") + name);
  }
  const std::size_t files_before = platform.files.size();

  EXPECT_EQ(RunProcess(platform), c.status);

  EXPECT_EQ(platform.output, c.output);
  EXPECT_EQ(platform.error, c.error);
  EXPECT_EQ(platform.end_status, c.status);
  EXPECT_EQ(platform.files.size(), files_before + c.files_made.size());
  for (const std::string& made : c.files_made) {
    EXPECT_EQ(platform.files.count(made), 1u) << made;
  }
  if (c.output == HelpPrinted || c.output == VersionPrinted) {
    for (const FakeCall& call : platform.calls) {
      EXPECT_EQ(CallsOfAnAnswer.count(call.name), 1u) << call.Text();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageTest,
    ::testing::Values(
        UsageCase{
            "help", {"tool", "--help"}, nullptr, true, HelpPrinted, "", 0},
        UsageCase{"version",
                  {"tool", "--version"},
                  nullptr,
                  true,
                  VersionPrinted,
                  "",
                  0},
        UsageCase{
            "help on Windows", {}, "tool --help", false, HelpPrinted, "", 0},
        UsageCase{"help on Windows by slash question mark",
                  {},
                  "\"C:\\tools\\copylaunch.exe\" /?",
                  false,
                  HelpPrinted,
                  "",
                  0},
        UsageCase{"version on Windows, quoted",
                  {},
                  "tool \"--version\"",
                  false,
                  VersionPrinted,
                  "",
                  0},
        // "/?" names the file ? at the root on POSIX.
        UsageCase{"slash question mark is a path on POSIX",
                  {"tool", "/?"},
                  nullptr,
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"options are spelled exactly",
                  {"tool", "--HELP"},
                  nullptr,
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"a short option is a path",
                  {"tool", "-h"},
                  nullptr,
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"no arguments",
                  {"tool"},
                  nullptr,
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"no arguments on Windows at a console",
                  {},
                  "tool",
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"no arguments on Windows, standard error captured",
                  {},
                  "tool",
                  false,
                  NotFoundPrinted,
                  "",
                  1},
        UsageCase{"an empty argument alone",
                  {"tool", ""},
                  nullptr,
                  true,
                  NotFoundPrinted,
                  UsageNotePrinted,
                  1},
        UsageCase{"a file named --help reached by its path alone",
                  {"tool", "./--help"},
                  nullptr,
                  true,
                  DeletedPrinted + CopingPrinted + CopyFailedPrinted,
                  UsageNotePrinted,
                  3},
        UsageCase{"a file named --help copied by its path",
                  {"tool", "./--help", "dst"},
                  nullptr,
                  true,
                  CopiedPrinted,
                  "",
                  0,
                  {"dst"}},
        UsageCase{"two arguments are never options",
                  {"tool", "--help", "dst"},
                  nullptr,
                  true,
                  CopiedPrinted,
                  "",
                  0,
                  {"dst"}},
        UsageCase{"two arguments are never options on Windows",
                  {},
                  "tool /? dst",
                  true,
                  NotFoundPrinted,
                  "",
                  1},
        UsageCase{"an option after both paths is ignored",
                  {"tool", "src", "dst", "--version"},
                  nullptr,
                  true,
                  CopiedPrinted,
                  "",
                  0,
                  {"dst"}}),
    [](const ::testing::TestParamInfo<UsageCase>& param) {
      std::string name;
      for (const char* c = param.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// The usage note comes after the final line, the answer to a run's last
// question; whatever its write answers, the run is the same.
TEST(UsageNoteTest, AFailedNoteChangesNothingElse) {
  for (const Fault kind : {Fault::Fail, Fault::ShortByOne, Fault::Nothing}) {
    FakePlatform platform;
    platform.SetArguments({"tool", "src"});
    platform.files["src"] = FileHolding("payload");
    platform.fault = [kind](const FakeCall& call, std::size_t) {
      return call.argument.rfind("err:", 0) == 0 ? kind : Fault::None;
    };
    EXPECT_EQ(RunProcess(platform), 3u);
    EXPECT_EQ(platform.output,
              DeletedPrinted + CopingPrinted + CopyFailedPrinted);
    EXPECT_EQ(platform.end_status, 3u);
    const std::vector<std::string> names = platform.CallNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"ShowsNotesOnStandardError",
                                        "WriteStandard", "EndProcess"}));
    EXPECT_EQ(platform.calls[names.size() - 2].argument,
              "err:" + UsageNotePrinted);
  }
}

// The answers are written as status lines are: one that cannot be written
// ends the run with the report, as any status line does.
TEST(UsageAnswerTest, AnUnwritableAnswerEnds217) {
  for (const char* option : {"--help", "--version"}) {
    FakePlatform platform;
    platform.SetArguments({"tool", option});
    platform.fault = [](const FakeCall& call, std::size_t) {
      return call.argument.rfind("out:", 0) == 0 ? Fault::Fail : Fault::None;
    };
    EXPECT_EQ(RunProcess(platform), 217u) << option;
    EXPECT_EQ(platform.output, "") << option;
    EXPECT_EQ(platform.error.rfind(test_support::UnhandledHeadingPrinted, 0),
              0u)
        << option;
    EXPECT_NE(platform.error.find(test_support::DiskFullFailurePrinted),
              std::string::npos)
        << option;
    // The first line failed, and no other was tried.
    std::size_t answer_writes = 0;
    for (const FakeCall& call : platform.calls) {
      answer_writes += call.argument.rfind("out:", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(answer_writes, 1u) << option;
  }
}

}  // namespace
}  // namespace copylaunch
