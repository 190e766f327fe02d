// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::Directory;
using test_support::FakeCall;
using test_support::FakePlatform;
using test_support::Fault;
using test_support::FileHolding;

using test_support::CopingPrinted;
using test_support::DeletedPrinted;
using test_support::ExistsPrinted;
using test_support::StartingPrinted;

struct RunCase {
  const char* what;
  std::vector<std::string> arguments;
  std::function<void(FakePlatform&)> arrange;
  std::string output;
  std::uint32_t status;
  std::string error = "";
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.what; }

class RunProcessTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProcessTest, WritesOneFinalLineAndItsExitStatus) {
  const RunCase& c = GetParam();
  FakePlatform platform;
  platform.SetArguments(c.arguments);
  platform.files["src"] = FileHolding("payload");
  if (c.arrange) c.arrange(platform);

  EXPECT_EQ(RunProcess(platform), c.status);

  EXPECT_EQ(platform.output, c.output);
  EXPECT_EQ(platform.error, c.error);
  EXPECT_EQ(platform.end_status, c.status);
  EXPECT_EQ(platform.calls.back().name, "EndProcess");
  EXPECT_EQ(platform.CountOf("EndProcess"), 1u);
  EXPECT_EQ(platform.OpenFileCount(), 0u);
  EXPECT_TRUE(platform.mapped_buffers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Branches, RunProcessTest,
    ::testing::Values(
        RunCase{"success over an old destination",
                {"tool", "src", "dst"},
                [](FakePlatform& p) { p.files["dst"] = FileHolding("old"); },
                ExistsPrinted + DeletedPrinted + CopingPrinted +
                    StartingPrinted + test_support::OkPrinted,
                0},
        RunCase{"success over a destination only a share's cache finds",
                {"tool", "src", "dst"},
                [](FakePlatform& p) {
                  p.files["dst"] = FileHolding("old");
                  p.files["dst"].stale_find = true;
                },
                ExistsPrinted + DeletedPrinted + CopingPrinted +
                    StartingPrinted + test_support::OkPrinted,
                0},
        RunCase{"success without a destination",
                {"tool", "src", "dst", "ignored"},
                nullptr,
                DeletedPrinted + CopingPrinted + StartingPrinted +
                    test_support::OkPrinted,
                0},
        RunCase{"no arguments",
                {"tool"},
                nullptr,
                test_support::NotFoundPrinted,
                1,
                test_support::UsageNotePrinted},
        RunCase{"no arguments at all, not even the program name",
                {},
                nullptr,
                test_support::NotFoundPrinted,
                1,
                test_support::UsageNotePrinted},
        RunCase{"source is a directory",
                {"tool", "directory", "dst"},
                [](FakePlatform& p) { p.files["directory"] = Directory(); },
                test_support::NotFoundPrinted,
                1},
        RunCase{"destination never lets go",
                {"tool", "src", "dst"},
                [](FakePlatform& p) {
                  p.files["dst"] = FileHolding("old");
                  p.files["dst"].refused_deletions = -1;
                },
                ExistsPrinted + test_support::NotDeletedPrinted,
                2},
        RunCase{
            "destination argument missing",
            {"tool", "src"},
            nullptr,
            DeletedPrinted + CopingPrinted + test_support::CopyFailedPrinted,
            3,
            test_support::UsageNotePrinted},
        RunCase{"shell refuses",
                {"tool", "src", "dst"},
                [](FakePlatform& p) { p.open_accepted = false; },
                DeletedPrinted + CopingPrinted + StartingPrinted +
                    test_support::StartFailedPrinted,
                4}),
    [](const ::testing::TestParamInfo<RunCase>& param) {
      std::string name;
      for (const char* c = param.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// The code page comes first of all, in the Windows platform's constructor.
TEST(RunProcessStartupTest, TakesTheHandlesBeforeTheArguments) {
  FakePlatform platform;
  platform.SetCommandLine("tool src dst");
  platform.files["src"] = FileHolding("payload");
  EXPECT_EQ(RunProcess(platform), 0u);
  const std::vector<std::string> names = platform.CallNames();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"FetchStandardHandles", "ModuleFileName",
                                      "FetchCommandLine", "FileExistsAsFile"}));
  EXPECT_EQ(platform.files.at("dst").bytes, "payload");
}

TEST(RunProcessStartupTest, MemoryRunningOutWhileSplittingEnds203) {
  FakePlatform platform;
  platform.SetCommandLine("tool src dst");
  platform.files["src"] = FileHolding("payload");
  platform.FaultEvery("FetchCommandLine", Fault::Fail);
  EXPECT_EQ(RunProcess(platform), 203u);
  EXPECT_EQ(platform.output, "");
  EXPECT_EQ(platform.error, test_support::StartupHeadingPrinted +
                                "0000000000401000\r\n"
                                "  $0000000000401000\r\n"
                                "  $0000000000401010\r\n"
                                "  $0000000000401020\r\n"
                                "\r\n");
  EXPECT_EQ(platform.CountOf("FileExistsAsFile"), 0u);
  EXPECT_EQ(platform.end_status, 203u);
}

TEST(RunProcessStartupTest, StartupReportHoldsAtMostNineCallers) {
  FakePlatform platform;
  platform.captured_addresses = 40;
  platform.FaultEvery("FetchCommandLine", Fault::Fail);
  EXPECT_EQ(RunProcess(platform), 203u);
  std::size_t lines = 0;
  for (char byte : platform.error) lines += byte == '\n';
  // The heading, the raising address, nine callers, the empty line.
  EXPECT_EQ(lines, 12u);
}

TEST(RunProcessStartupTest, ReleasesTheBlockBeforeTheLaunch) {
  FakePlatform platform;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  RunProcess(platform);
  const std::vector<std::string> names = platform.CallNames();
  const auto release = std::find(names.begin(), names.end(), "UnmapBuffer");
  const auto launch = std::find(names.begin(), names.end(), "LaunchFile");
  ASSERT_NE(launch, names.end());
  EXPECT_LT(release, launch);
}

// The report an unhandled failure writes, with the fake's three addresses.
std::string UnhandledReport(const std::string& kind_and_message) {
  return test_support::UnhandledHeadingPrinted + "0000000000401000:\r\n" +
         kind_and_message +
         "\r\n"
         "  $0000000000401000\r\n"
         "  $0000000000401010\r\n"
         "  $0000000000401020\r\n"
         "\r\n";
}

TEST(RunProcessFailureTest, UnwritableStatusLineEndsTheRunWithTheReport) {
  const struct {
    std::string line;
    std::string written_before;
  } cases[] = {
      {DeletedPrinted, ""},
      {CopingPrinted, DeletedPrinted},
      {test_support::OkPrinted,
       DeletedPrinted + CopingPrinted + StartingPrinted},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.SetArguments({"tool", "src", "dst"});
    platform.files["src"] = FileHolding("payload");
    const std::string failing = "out:" + c.line;
    platform.fault = [&failing](const FakeCall& call, std::size_t) {
      return call.argument == failing ? Fault::Fail : Fault::None;
    };
    EXPECT_EQ(RunProcess(platform), 217u) << c.line;
    EXPECT_EQ(platform.output, c.written_before) << c.line;
    EXPECT_EQ(platform.error,
              UnhandledReport(test_support::DiskFullFailurePrinted))
        << c.line;
    EXPECT_EQ(platform.end_status, 217u);
    // Nothing runs after the line that failed, but the process end.
    const auto failed = std::find_if(
        platform.calls.begin(), platform.calls.end(),
        [&failing](const FakeCall& call) { return call.argument == failing; });
    for (auto call = failed + 1; call != platform.calls.end(); ++call) {
      EXPECT_TRUE(call->name == "WriteStandard" || call->name == "EndProcess")
          << call->Text();
      if (call->name == "WriteStandard") {
        EXPECT_EQ(call->argument.substr(0, 4), "err:");
      }
    }
  }
}

TEST(RunProcessFailureTest, OkUnwritableAfterTheLaunchStillEnds217) {
  FakePlatform platform;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  platform.fault = [](const FakeCall& call, std::size_t) {
    return call.argument == "out:" + test_support::OkPrinted ? Fault::Fail
                                                             : Fault::None;
  };
  EXPECT_EQ(RunProcess(platform), 217u);
  EXPECT_EQ(platform.CountOf("LaunchFile"), 1u);
}

TEST(RunProcessFailureTest, ReportHoldsAtMostSixteenReturnAddresses) {
  FakePlatform platform;
  platform.captured_addresses = 40;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  platform.fault = [](const FakeCall& call, std::size_t) {
    return call.argument.rfind("out:", 0) == 0 ? Fault::Fail : Fault::None;
  };
  EXPECT_EQ(RunProcess(platform), 217u);
  std::size_t trace_lines = 0;
  for (std::size_t at = platform.error.find("\r\n  $"); at != std::string::npos;
       at = platform.error.find("\r\n  $", at + 1)) {
    ++trace_lines;
  }
  EXPECT_EQ(trace_lines, 17u);
  EXPECT_EQ(platform.error.substr(platform.error.size() - 4), "\r\n\r\n");
}

TEST(RunProcessFailureTest, UnwritableReportStillEnds217) {
  FakePlatform platform;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  platform.FaultEvery("WriteStandard", Fault::Fail);
  EXPECT_EQ(RunProcess(platform), 217u);
  EXPECT_EQ(platform.CountOf("FileExistsAsFile"), 3u);
  // The source check's open alone: the copy never starts.
  EXPECT_EQ(platform.CountOf("OpenSourceFile"), 1u);
  EXPECT_EQ(platform.CountOf("CreateDestinationFile"), 0u);
  EXPECT_EQ(platform.calls.back().name, "EndProcess");
}

// The source check opens the source as the copy will and closes it again
// before the destination is looked at; a source that does not open ends the
// run as a missing one, with the old destination in place, unless only a
// handle was wanting, which the copy then fails on.
TEST(RunProcessSourceCheckTest, OpensTheSourceBeforeAnythingIsDeleted) {
  const std::vector<std::string> start = {
      "FetchStandardHandles()", "ModuleFileName()", "FetchCommandLine()",
      "FileExistsAsFile(src)", "OpenSourceFile(src)"};
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> arrange;
    std::vector<std::string> then;
    std::string output;
    std::uint32_t status;
    // The old destination still there; nullptr once the clearing has run.
    const char* destination;
  } cases[] = {
      {"opens",
       nullptr,
       {"CloseFile(src)", "FileExistsAsFile(dst)",
        "WriteStandard(out:" + ExistsPrinted + ")"},
       ExistsPrinted + DeletedPrinted + CopingPrinted + StartingPrinted +
           test_support::OkPrinted,
       0,
       "payload"},
      {"closing it fails",
       [](FakePlatform& p) {
         int seen = 0;
         p.fault = [seen](const FakeCall& call, std::size_t) mutable {
           return call.name == "CloseFile" && ++seen == 1 ? Fault::Fail
                                                          : Fault::None;
         };
       },
       {"CloseFile(src)", "FileExistsAsFile(dst)",
        "WriteStandard(out:" + ExistsPrinted + ")"},
       ExistsPrinted + DeletedPrinted + CopingPrinted + StartingPrinted +
           test_support::OkPrinted,
       0,
       "payload"},
      {"refuses to open",
       [](FakePlatform& p) { p.files["src"].refuse_open = true; },
       {"WriteStandard(out:" + test_support::NotFoundPrinted + ")",
        "ShowsNotesOnStandardError()", "TakeFailureCause()", "EndProcess(1)"},
       test_support::NotFoundPrinted,
       1,
       "old"},
      {"the open fails",
       [](FakePlatform& p) { p.FaultEvery("OpenSourceFile", Fault::Fail); },
       {"WriteStandard(out:" + test_support::NotFoundPrinted + ")",
        "ShowsNotesOnStandardError()", "TakeFailureCause()",
        "WriteStandard(err:copylaunch: cannot OpenSourceFile src: injected "
        "fault\r\n)",
        "EndProcess(1)"},
       test_support::NotFoundPrinted,
       1,
       "old"},
      // The source is there; the copy then fails for the same want.
      {"no handle is left",
       [](FakePlatform& p) { p.files["src"].no_handle_left = true; },
       {"FileExistsAsFile(dst)", "WriteStandard(out:" + ExistsPrinted + ")"},
       ExistsPrinted + DeletedPrinted + CopingPrinted +
           test_support::CopyFailedPrinted,
       3,
       nullptr},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.SetArguments({"tool", "src", "dst"});
    platform.files["src"] = FileHolding("payload");
    platform.files["dst"] = FileHolding("old");
    if (c.arrange) c.arrange(platform);

    EXPECT_EQ(RunProcess(platform), c.status) << c.what;

    std::vector<std::string> expected = start;
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    const std::vector<std::string> texts = platform.CallTexts();
    ASSERT_GE(texts.size(), expected.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(texts.begin(),
                                       texts.begin() + expected.size()),
              expected)
        << c.what;
    EXPECT_EQ(platform.output, c.output) << c.what;
    if (c.destination != nullptr) {
      ASSERT_EQ(platform.files.count("dst"), 1u) << c.what;
      EXPECT_EQ(platform.files.at("dst").bytes, c.destination) << c.what;
    }
    EXPECT_EQ(platform.OpenFileCount(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace copylaunch

namespace copylaunch {
namespace {

// Which occurrence of which call fails, counted from 1.
struct GuardFault {
  const char* what;
  const char* call;
  int occurrence;
  bool same_file;         // dst is src spelled another way, else a file apart
  bool gone_after_fault;  // dst vanishes as the failing call is made
  std::string output;
  std::uint32_t status;
  std::size_t removals;
};

void PrintTo(const GuardFault& c, std::ostream* out) { *out << c.what; }

class ClearingGuardTest : public ::testing::TestWithParam<GuardFault> {};

TEST_P(ClearingGuardTest, CannotTellMeansNothingIsDeleted) {
  const GuardFault& c = GetParam();
  FakePlatform platform;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  if (c.same_file) {
    platform.spellings["dst"] = "src";
  } else {
    platform.files["dst"] = FileHolding("old");
  }
  int seen = 0;
  std::size_t failing = 0;
  platform.before_call = [&](const FakeCall& call, std::size_t position) {
    if (call.name == c.call && ++seen == c.occurrence) {
      failing = position + 1;
      if (c.gone_after_fault) platform.files.erase("dst");
    }
  };
  platform.fault = [&](const FakeCall&, std::size_t position) {
    return position + 1 == failing ? Fault::Fail : Fault::None;
  };

  EXPECT_EQ(RunProcess(platform), c.status);

  EXPECT_EQ(platform.output, c.output);
  // A destination the guard kept is said why, in the run's own words.
  if (c.status == 2) {
    EXPECT_TRUE(platform.error ==
                    "copylaunch: cannot delete dst: it is the source file "
                    "itself\r\n" ||
                platform.error ==
                    "copylaunch: cannot delete dst: it cannot be told apart "
                    "from the source file\r\n")
        << platform.error;
  } else {
    EXPECT_EQ(platform.error, "");
  }
  EXPECT_EQ(platform.CountOf("RemoveFile"), c.removals);
  EXPECT_EQ(platform.CountOf("PauseMilliseconds"), 0u);
  ASSERT_EQ(platform.files.count("src"), 1u);
  EXPECT_EQ(platform.files.at("src").bytes, "payload");
}

const std::string KeptOutput = ExistsPrinted + test_support::NotDeletedPrinted;
const std::string CopiedOutput = ExistsPrinted + DeletedPrinted +
                                 CopingPrinted + StartingPrinted +
                                 test_support::OkPrinted;

// FileExistsAsFile 1 is the source check, 2 the destination's first test.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClearingGuardTest,
    ::testing::Values(
        GuardFault{"no fault, same file", "", 0, true, false, KeptOutput, 2, 0},
        GuardFault{"first test fails, same file", "FileExistsAsFile", 2, true,
                   false, KeptOutput, 2, 0},
        GuardFault{"source unidentified, same file", "IdentifyFile", 1, true,
                   false, KeptOutput, 2, 0},
        GuardFault{"destination unidentified, same file", "IdentifyEntry", 1,
                   true, false, KeptOutput, 2, 0},
        GuardFault{"source unidentified, a file apart", "IdentifyFile", 1,
                   false, false, KeptOutput, 2, 0},
        GuardFault{"destination unidentified, a file apart", "IdentifyEntry", 1,
                   false, false, KeptOutput, 2, 0},
        GuardFault{"first test fails, a file apart", "FileExistsAsFile", 2,
                   false, false, CopiedOutput, 0, 1},
        GuardFault{"destination unidentified because it is gone",
                   "IdentifyEntry", 1, false, true, CopiedOutput, 0, 0},
        GuardFault{"source unidentified, destination gone meanwhile",
                   "IdentifyFile", 1, false, true, CopiedOutput, 0, 0}),
    [](const ::testing::TestParamInfo<GuardFault>& param) {
      std::string name;
      for (const char* c = param.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

}  // namespace
}  // namespace copylaunch

namespace copylaunch {
namespace {

// With no return address at hand, either report still names an address (0)
// in its heading and gives that address its back-trace line.
TEST(RunProcessFailureTest, ReportsKeepTheirFormWithoutAnyReturnAddress) {
  const struct {
    const char* what;
    int captured;
    bool startup;
    std::string error;
  } cases[] = {
      {"unhandled, none captured", 0, false,
       test_support::UnhandledHeadingPrinted + "0000000000000000:\r\n" +
           test_support::DiskFullFailurePrinted +
           "\r\n  $0000000000000000\r\n\r\n"},
      {"unhandled, one captured", 1, false,
       test_support::UnhandledHeadingPrinted + "0000000000401000:\r\n" +
           test_support::DiskFullFailurePrinted +
           "\r\n  $0000000000401000\r\n\r\n"},
      {"start-up, none captured", 0, true,
       test_support::StartupHeadingPrinted + "0000000000000000\r\n" +
           "  $0000000000000000\r\n\r\n"},
      {"start-up, one captured", 1, true,
       test_support::StartupHeadingPrinted + "0000000000401000\r\n" +
           "  $0000000000401000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.captured_addresses = c.captured;
    platform.SetArguments({"tool", "src", "dst"});
    platform.files["src"] = FileHolding("payload");
    if (c.startup) {
      platform.FaultEvery("FetchCommandLine", Fault::Fail);
    } else {
      platform.fault = [](const FakeCall& call, std::size_t) {
        return call.argument.rfind("out:", 0) == 0 ? Fault::Fail : Fault::None;
      };
    }
    EXPECT_EQ(RunProcess(platform), c.startup ? 203u : 217u) << c.what;
    EXPECT_EQ(platform.error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace copylaunch
