// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run/clearing.h"
#include "run/copy.h"
#include "run/fixed_texts.h"
#include "run/run_sequence.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::CopingPrinted;
using test_support::DeletedPrinted;
using test_support::ExistsPrinted;
using test_support::FakeCall;
using test_support::FakePlatform;
using test_support::Fault;
using test_support::FileHolding;
using test_support::NotDeletedPrinted;
using test_support::OkPrinted;
using test_support::StartingPrinted;

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::int64_t MiB = std::int64_t{1} << 20;

struct TextCase {
  std::int64_t done;
  std::int64_t total;
  std::int64_t moved;
  std::uint64_t elapsed;
  const char* line;
};

TEST(CopyProgressTextTest, TellsBytesPercentRateAndTimeLeft) {
  const TextCase cases[] = {
      {1309965025, 2 * GiB, 1309965025, 12700,
       "  1.2 GiB of 2.0 GiB  60%  98.4 MiB/s  0:09 left"},
      // The rate over the bytes moved since the first report alone.
      {300 * MiB, 400 * MiB, 100 * MiB, 1000,
       "  300.0 MiB of 400.0 MiB  75%  100.0 MiB/s  0:01 left"},
      {512, 1000, 512, 1000, "  512 B of 1000 B  51%  512 B/s  0:01 left"},
      // 0.96 rounds up to the next whole unit.
      {GiB - 40 * MiB, GiB, 0, 1000,
       "  1.0 GiB of 1.0 GiB  96%  0 B/s  -:-- left"},
      {GiB, 3 * GiB, 100 * 1024, 1000,
       "  1.0 GiB of 3.0 GiB  33%  100.0 KiB/s  5:49:32 left"},
      // Direct writes land whole pages past the end.
      {GiB + 4096, GiB, GiB, 2000,
       "  1.0 GiB of 1.0 GiB  100%  512.0 MiB/s  0:00 left"},
      {0, 5 * GiB * 1024, 0, 0, "  0.0 TiB of 5.0 TiB  0%  0 B/s  -:-- left"},
  };
  for (const TextCase& c : cases) {
    const ProgressText text =
        CopyProgressText(c.done, c.total, c.moved, c.elapsed);
    EXPECT_EQ(text.view(), c.line);
    EXPECT_LE(text.used, ProgressWidth);
  }
}

TEST(AttemptsLineTest, CutsTheReasonToFitTheWidth) {
  EXPECT_EQ(
      AttemptsLine({"cannot delete", "dst", "Permission denied"}, 12, 100),
      "copylaunch: cannot delete dst: Permission denied (attempt 12 of "
      "100)");
  const std::string held =
      AttemptsLine({"cannot delete", "C:\\Apps\\viewer.exe",
                    "The process cannot access the file because it is being "
                    "used by another process"},
                   3, 100);
  EXPECT_EQ(held,
            "copylaunch: cannot delete C:\\Apps\\viewer.exe: The process... "
            "(attempt 3 of 100)");
  EXPECT_EQ(held.size(), ProgressWidth);
  // Never through a character of several bytes: "é" is two.
  const std::string accented =
      AttemptsLine({"cannot delete", "/srv/app/viewer",
                    std::string(40, 'x') + "\xC3\xA9" + std::string(30, 'y')},
                   3, 100);
  EXPECT_EQ(accented.find("\xC3..."), std::string::npos) << accented;
  EXPECT_LE(accented.size(), ProgressWidth);
}

// The draws on standard error as a person's terminal shows them: each "\r"
// starts a drawing or an erasure.
std::vector<std::string> Drawings(const std::string& error) {
  std::vector<std::string> parts;
  for (std::size_t at = error.find('\r'); at != std::string::npos;) {
    const std::size_t next = error.find('\r', at + 1);
    parts.push_back(error.substr(at, next - at));
    at = next;
  }
  return parts;
}

// A CR and the blanks that cover a line of that many bytes.
std::string Erasing(std::size_t width) {
  std::string erasing(1, '\r');
  erasing.append(width, ' ');
  return erasing;
}

class CopyProgressTest : public ::testing::Test {
 protected:
  CopyProgressTest() : channels_(platform_) {
    platform_.files["src"] = FileHolding(std::string(1000, 'x'));
    platform_.own_copy = true;
    platform_.standard_error_terminal = true;
  }

  // The copy, then the line that follows it.
  void CopyThenStart() {
    ASSERT_TRUE(CopyThroughMemory(channels_, "src", "dst"));
    channels_.WriteStatusLine(StartingLine);
  }

  FakePlatform platform_;
  StandardChannels channels_;
};

TEST_F(CopyProgressTest, ShowsAfterASecondAtMostFourTimesASecond) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::int64_t>> reports;
    std::size_t drawings;
  };
  std::vector<std::pair<std::uint64_t, std::int64_t>> every_10_ms;
  for (std::uint64_t at = 5000; at <= 8000; at += 10) {
    every_10_ms.emplace_back(at, static_cast<std::int64_t>(at - 5000));
  }
  const Case cases[] = {
      {"a copy done within its first second", {{5000, 1000}, {5999, 4000}}, 0},
      {"a second after the first report", {{5000, 1000}, {6000, 2000}}, 1},
      {"three seconds of reports every 10 ms", every_10_ms, 9},
      {"reports closer than a quarter second",
       {{5000, 1}, {6000, 2}, {6100, 3}, {6249, 4}, {6250, 5}},
       2},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.files["src"] = FileHolding(std::string(4000, 'x'));
    platform.own_copy = true;
    platform.standard_error_terminal = true;
    platform.copy_reports = c.reports;
    StandardChannels channels(platform);
    ASSERT_TRUE(CopyThroughMemory(channels, "src", "dst")) << c.what;
    EXPECT_EQ(Drawings(platform.error).size(), c.drawings) << c.what;
    EXPECT_EQ(platform.output, CopingPrinted) << c.what;
  }
}

TEST_F(CopyProgressTest, TheNextStatusLineErasesItFirst) {
  platform_.copy_reports = {{0, 100}, {1000, 500}, {1500, 750}};
  CopyThenStart();
  EXPECT_EQ(platform_.output, CopingPrinted + StartingPrinted);
  const std::string first = "\r  500 B of 1000 B  50%  400 B/s  0:02 left";
  const std::string second = "\r  750 B of 1000 B  75%  433 B/s  0:01 left";
  EXPECT_EQ(platform_.error,
            first + second + Erasing(second.size() - 1) + "\r");
  // The erasure goes before the line on standard output.
  std::vector<std::string> writes;
  for (const FakeCall& call : platform_.calls) {
    if (call.name == "WriteStandard")
      writes.push_back(call.argument.substr(0, 4));
  }
  EXPECT_EQ(writes,
            (std::vector<std::string>{"out:", "err:", "err:", "err:", "out:"}));
}

TEST_F(CopyProgressTest, ALongerLineIsCoveredByTheShorterOneAfterIt) {
  platform_.copy_reports = {{0, 0}, {1000, 100}, {2000, 150}};
  CopyThenStart();
  const std::vector<std::string> drawn = Drawings(platform_.error);
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn[0], "\r  100 B of 1000 B  10%  100 B/s  0:09 left");
  EXPECT_EQ(drawn[1], "\r  150 B of 1000 B  15%  75 B/s  0:12 left ");
  // What stands on the screen is the shorter line; the space past it is blank.
  EXPECT_EQ(drawn[2], Erasing(drawn[1].size() - 2));
  EXPECT_EQ(drawn[3], "\r");
}

TEST_F(CopyProgressTest, NothingWhereStandardErrorIsNoTerminal) {
  platform_.standard_error_terminal = false;
  platform_.copy_reports = {
      {0, 1000}, {1000, 2000}, {1500, 3000}, {2000, 4000}};
  CopyThenStart();
  EXPECT_EQ(platform_.error, "");
  EXPECT_EQ(platform_.output, CopingPrinted + StartingPrinted);
  EXPECT_EQ(platform_.CountOf("StandardErrorIsTerminal"), 1u);
  // Once it knows, the clock is no longer read.
  EXPECT_EQ(platform_.CountOf("MonotonicMilliseconds"), 2u);
}

TEST_F(CopyProgressTest, AFailedDrawingIsDroppedAndTheRunGoesOn) {
  platform_.SetArguments({"tool", "src", "dst"});
  platform_.copy_reports = {{0, 1000}, {1000, 2000}, {1500, 3000}};
  platform_.fault = [](const FakeCall& call, std::size_t) {
    return call.name == "WriteStandard" && call.argument.rfind("err:\r", 0) == 0
               ? Fault::Fail
               : Fault::None;
  };
  EXPECT_EQ(RunProcess(platform_), 0u);
  EXPECT_EQ(platform_.output,
            DeletedPrinted + CopingPrinted + StartingPrinted + OkPrinted);
  EXPECT_EQ(platform_.error, "");
}

// What holds the destination, on every refused attempt but the last, whose
// cause the line after the failure tells in full.
class ClearingProgressTest : public ::testing::Test {
 protected:
  ClearingProgressTest() {
    platform_.SetArguments({"tool", "src", "dst"});
    platform_.files["src"] = FileHolding("source");
    platform_.files["dst"] = FileHolding("old");
    platform_.refusal_cause = {"cannot delete", "dst", Held};
    platform_.standard_error_terminal = true;
  }

  static constexpr const char* Held =
      "The process cannot access the file because it is being used by "
      "another process";

  FakePlatform platform_;
};

TEST_F(ClearingProgressTest, CountsTheAttemptsAndErasesBeforeTheNextLine) {
  platform_.files["dst"].refused_deletions = 2;
  StandardChannels channels(platform_);
  EXPECT_TRUE(ClearDestination(channels, "src", "dst"));
  EXPECT_EQ(platform_.output, ExistsPrinted + DeletedPrinted);
  const std::string first =
      "\rcopylaunch: cannot delete dst: The process cannot access ... "
      "(attempt 1 of 100)";
  const std::string second =
      "\rcopylaunch: cannot delete dst: The process cannot access ... "
      "(attempt 2 of 100)";
  EXPECT_EQ(platform_.error, first + second + Erasing(ProgressWidth) + "\r");
}

TEST_F(ClearingProgressTest, TheCauseAfterTheLastAttemptIsWhole) {
  platform_.files["dst"].refused_deletions = -1;
  EXPECT_EQ(RunProcess(platform_), 2u);
  EXPECT_EQ(platform_.output, ExistsPrinted + NotDeletedPrinted);
  std::string drawn;
  for (int attempt = 1; attempt < 100; ++attempt) {
    drawn += '\r';
    drawn += AttemptsLine({"cannot delete", "dst", Held}, attempt, 100);
  }
  EXPECT_EQ(platform_.error, drawn + Erasing(ProgressWidth) +
                                 "\rcopylaunch: cannot delete dst: " + Held +
                                 " (100 attempts in 9.9 s)\r\n");
}

TEST_F(ClearingProgressTest, TheCauseStaysWhenTheLastRecordWasTaken) {
  // The last refusal records nothing new: the cause is the one taken.
  platform_.files["dst"].refused_deletions = -1;
  platform_.before_call = [this](const FakeCall& call, std::size_t) {
    if (call.name == "RemoveFile" && platform_.CountOf("RemoveFile") == 100) {
      platform_.refusal_cause = {};
    }
  };
  EXPECT_EQ(RunProcess(platform_), 2u);
  const std::string tail = std::string("copylaunch: cannot delete dst: ") +
                           Held + " (100 attempts in 9.9 s)\r\n";
  ASSERT_GE(platform_.error.size(), tail.size());
  EXPECT_EQ(platform_.error.substr(platform_.error.size() - tail.size()), tail);
}

TEST_F(ClearingProgressTest, NothingDrawnAndNothingTakenOffATerminal) {
  platform_.standard_error_terminal = false;
  platform_.files["dst"].refused_deletions = -1;
  EXPECT_EQ(RunProcess(platform_), 2u);
  EXPECT_EQ(platform_.output, ExistsPrinted + NotDeletedPrinted);
  EXPECT_EQ(platform_.error, std::string("copylaunch: cannot delete dst: ") +
                                 Held + " (100 attempts in 9.9 s)\r\n");
  EXPECT_EQ(platform_.CountOf("TakeFailureCause"), 1u);
}

}  // namespace
}  // namespace copylaunch
