#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace copylaunch {
namespace {

using testing::FakeCall;
using testing::FakePlatform;
using testing::Fault;
using testing::FileHolding;
using testing::Folder;

const std::string Exists = "The dest file exists, try to delete it.\r\n";
const std::string Deleted = "The dest file has been deleted.\r\n";
const std::string Coping = "Coping source file to dest.\r\n";
const std::string Starting = "Starting the dest.\r\n";

struct RunCase {
  const char* what;
  std::vector<std::string> arguments;
  std::function<void(FakePlatform&)> arrange;
  std::string output;
  std::uint32_t status;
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
  EXPECT_EQ(platform.error, "");
  EXPECT_EQ(platform.end_status, c.status);
  EXPECT_EQ(platform.calls.back().name, "EndProcess");
  EXPECT_EQ(platform.CountOf("EndProcess"), 1u);
  EXPECT_TRUE(platform.open_handles.empty());
  EXPECT_TRUE(platform.live_blocks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Branches, RunProcessTest,
    ::testing::Values(
        RunCase{"success over an old destination",
                {"tool", "src", "dst"},
                [](FakePlatform& p) { p.files["dst"] = FileHolding("old"); },
                Exists + Deleted + Coping + Starting + "OK.\r\n",
                0},
        RunCase{"success without a destination",
                {"tool", "src", "dst", "ignored"},
                nullptr,
                Deleted + Coping + Starting + "OK.\r\n",
                0},
        RunCase{"no arguments",
                {"tool"},
                nullptr,
                "The specified source file is not found.\r\n",
                1},
        RunCase{"no arguments at all, not even the program name",
                {},
                nullptr,
                "The specified source file is not found.\r\n",
                1},
        RunCase{"source is a folder",
                {"tool", "folder", "dst"},
                [](FakePlatform& p) { p.files["folder"] = Folder(); },
                "The specified source file is not found.\r\n",
                1},
        RunCase{"destination never lets go",
                {"tool", "src", "dst"},
                [](FakePlatform& p) {
                  p.files["dst"] = FileHolding("old");
                  p.files["dst"].refused_deletions = -1;
                },
                Exists + "Failed to delete existing dest file.\r\n",
                2},
        RunCase{
            "destination argument missing",
            {"tool", "src"},
            nullptr,
            Deleted + Coping + "Failed to copy source file to the dest.\r\n",
            3},
        RunCase{"shell refuses",
                {"tool", "src", "dst"},
                [](FakePlatform& p) { p.open_accepted = false; },
                Deleted + Coping + Starting + "Failed to start the dest.\r\n",
                4}),
    [](const ::testing::TestParamInfo<RunCase>& param) {
      std::string name;
      for (const char* c = param.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(RunProcessStartupTest, ReadsTheCodePageBeforeHandlesAndArguments) {
  FakePlatform platform;
  platform.SetCommandLine("tool src dst");
  platform.files["src"] = FileHolding("payload");
  EXPECT_EQ(RunProcess(platform), 0u);
  const std::vector<std::string> names = platform.CallNames();
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"LatchAnsiCodePage",
                                      "FetchStandardHandles", "ModuleFileName",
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
  EXPECT_EQ(platform.error,
            "Runtime error 203 at $0000000000401000\r\n"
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
  const auto release = std::find(names.begin(), names.end(), "ReleaseBlock");
  const auto launch = std::find(names.begin(), names.end(), "RequestOpen");
  ASSERT_NE(launch, names.end());
  EXPECT_LT(release, launch);
}

// The report an unhandled failure writes, with the fake's three addresses.
std::string UnhandledReport(const std::string& kind_and_message) {
  return "An unhandled exception occurred at $0000000000401000:\r\n" +
         kind_and_message +
         "\r\n"
         "  $0000000000401000\r\n"
         "  $0000000000401010\r\n"
         "  $0000000000401020\r\n"
         "\r\n";
}

TEST(RunProcessFailureTest, UnwritableStatusLineEndsTheRunWithTheReport) {
  const struct {
    const char* line;
    std::string written_before;
  } cases[] = {
      {"The dest file has been deleted.\r\n", ""},
      {"Coping source file to dest.\r\n", Deleted},
      {"OK.\r\n", Deleted + Coping + Starting},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.SetArguments({"tool", "src", "dst"});
    platform.files["src"] = FileHolding("payload");
    const std::string failing = std::string("out:") + c.line;
    platform.fault = [&failing](const FakeCall& call, std::size_t) {
      return call.argument == failing ? Fault::Fail : Fault::None;
    };
    EXPECT_EQ(RunProcess(platform), 217u) << c.line;
    EXPECT_EQ(platform.output, c.written_before) << c.line;
    EXPECT_EQ(platform.error, UnhandledReport("InputOutputFailure: Disk Full"))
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
    return call.argument == "out:OK.\r\n" ? Fault::Fail : Fault::None;
  };
  EXPECT_EQ(RunProcess(platform), 217u);
  EXPECT_EQ(platform.CountOf("RequestOpen"), 1u);
}

TEST(RunProcessFailureTest, ReportHoldsAtMostSixteenReturnAddresses) {
  FakePlatform platform;
  platform.captured_addresses = 40;
  platform.SetArguments({"tool", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  platform.FaultEvery("WriteStandard", Fault::None);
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
  EXPECT_EQ(platform.CountOf("OpenSourceFile"), 0u);
  EXPECT_EQ(platform.calls.back().name, "EndProcess");
}

}  // namespace
}  // namespace copylaunch
