// SPDX-License-Identifier: MIT
// The cause of a failed step: which cause a run gives, in what words, where
// the platform shows it, and that it never changes how the run ends.
#include "run/failure_cause.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "run/run_sequence.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::FakePlatform;
using test_support::Fault;
using test_support::FileHolding;

TEST(FailureCauseTest, PutsTheActionThePathAndTheReasonInOneLine) {
  const struct {
    FailureCause cause;
    std::string detail;
    std::string line;
  } cases[] = {
      {{"cannot create", "/srv/app/viewer", "No such file or directory"},
       "",
       "copylaunch: cannot create /srv/app/viewer: No such file or directory"},
      {{"cannot delete", "C:\\Apps\\viewer.exe", "Access is denied"},
       AttemptsDetail(100, 100),
       "copylaunch: cannot delete C:\\Apps\\viewer.exe: Access is denied "
       "(100 attempts in 9.9 s)"},
      {{"cannot open", "", "no desktop opener"},
       "",
       "copylaunch: cannot open: no desktop opener"},
      {{"cannot copy", "a b", ""}, "", "copylaunch: cannot copy a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CauseLine(c.cause, c.detail), c.line);
  }
  EXPECT_EQ(AttemptsDetail(1, 100), " (1 attempt in 0.0 s)");
  EXPECT_EQ(AttemptsDetail(2, 100), " (2 attempts in 0.1 s)");
  EXPECT_EQ(AttemptsDetail(100, 250), " (100 attempts in 24.7 s)");
}

// A whole run over the fake: the old destination refuses every deletion, or
// is the source's only name, or the launch fails; the cause follows the final
// line where notes are shown, and nothing of it where they are not.
TEST(FailureCauseTest, FollowsTheFinalLineOfAFailedRunOnly) {
  const std::string refused =
      "copylaunch: cannot RemoveFile dst: injected fault (100 attempts in "
      "9.9 s)\r\n";
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> arrange;
    std::uint32_t status;
    std::string error;
  } cases[] = {
      {"copied", nullptr, 0, ""},
      {"deletion refused",
       [](FakePlatform& p) { p.FaultEvery("RemoveFile", Fault::Fail); }, 2,
       refused},
      {"the source itself",
       [](FakePlatform& p) {
         p.files.erase("dst");
         p.spellings["dst"] = "src";
       },
       2, "copylaunch: cannot delete dst: it is the source file itself\r\n"},
      {"launch refused",
       [](FakePlatform& p) { p.FaultEvery("LaunchFile", Fault::Fail); }, 4,
       "copylaunch: cannot LaunchFile dst: injected fault\r\n"},
      {"a cause the platform did not record",
       [](FakePlatform& p) { p.open_accepted = false; }, 4, ""},
  };
  for (const bool shown : {true, false}) {
    for (const auto& c : cases) {
      FakePlatform platform;
      platform.SetArguments({"tool", "src", "dst"});
      platform.files["src"] = FileHolding("payload");
      platform.files["dst"] = FileHolding("old");
      platform.notes_on_standard_error = shown;
      if (c.arrange) c.arrange(platform);
      EXPECT_EQ(RunProcess(platform), c.status) << c.what;
      EXPECT_EQ(platform.error, shown ? c.error : "") << c.what;
      // Where notes are not shown, the platform is not asked for words.
      if (!shown) {
        EXPECT_EQ(platform.CountOf("TakeFailureCause"), 0u) << c.what;
      }
    }
  }
}

// A cause line that cannot be written, whole or in part, is dropped: the
// status lines and the exit status stay those of the failure.
TEST(FailureCauseTest, ALineThatCannotBeWrittenChangesNothing) {
  for (const Fault fault : {Fault::Fail, Fault::ShortByOne}) {
    FakePlatform platform;
    platform.SetArguments({"tool", "src", "dst"});
    platform.files["src"] = FileHolding("payload");
    platform.fault = [fault](const test_support::FakeCall& call, std::size_t) {
      if (call.name == "LaunchFile") return Fault::Fail;
      return call.name == "WriteStandard" && call.argument.rfind("err:", 0) == 0
                 ? fault
                 : Fault::None;
    };
    EXPECT_EQ(RunProcess(platform), 4u);
    EXPECT_EQ(platform.output, test_support::DeletedPrinted +
                                   test_support::CopingPrinted +
                                   test_support::StartingPrinted +
                                   test_support::StartFailedPrinted);
    EXPECT_EQ(platform.end_status, 4u);
  }
}

}  // namespace
}  // namespace copylaunch
