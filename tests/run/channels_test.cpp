// SPDX-License-Identifier: MIT
#include "run/channels.h"

#include <gtest/gtest.h>

#include "run/report.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::FakePlatform;
using test_support::Fault;

// Checks how lines pass through the buffered standard channels to the platform. A status line gets
// CR LF and is written out before the call returns, in more than one write if it overfills the
// 256-byte buffer. A failed or short write is raised as an exception, after which the channel can
// be used again. The fake platform records each write and gathers the two streams in output and
// error.
TEST(WriteStatusLineTest, HandsEachLineOnAsOneWriteEndedByCrLf) {
  FakePlatform platform;
  StandardChannels channels(platform);
  channels.WriteStatusLine("OK.");
  channels.WriteStatusLine("Starting the dest.");
  EXPECT_EQ(
      platform.CallTexts(),
      (std::vector<std::string>{"WriteStandard(out:OK.\r\n)",
                                "WriteStandard(out:Starting the dest.\r\n)"}));
  EXPECT_EQ(platform.output, "OK.\r\nStarting the dest.\r\n");
  EXPECT_EQ(platform.error, "");
}

TEST(WriteStatusLineTest, HandsOnAFullBufferAndGoesOnFilling) {
  FakePlatform platform;
  StandardChannels channels(platform);
  const std::string text(300, 'x');
  channels.WriteStatusLine(text);
  // With CR LF the line is 302 bytes: 256 go in the first write and the other 46 in the second.
  ASSERT_EQ(platform.CountOf("WriteStandard"), 2u);
  EXPECT_EQ(platform.calls[0].argument, "out:" + std::string(256, 'x'));
  EXPECT_EQ(platform.output, text + "\r\n");
}

TEST(WriteStatusLineTest, RaisesDiskFullWhenTheWriteFailsOrComesUpShort) {
  for (Fault kind : {Fault::Fail, Fault::ShortByOne}) {
    FakePlatform platform;
    StandardChannels channels(platform);
    // The fault hits only the call at position 0, so the later line can get through.
    platform.FaultAt(0, kind);
    try {
      channels.WriteStatusLine("OK.");
      FAIL() << "no failure raised";
    } catch (const RaisedFailure& failure) {
      EXPECT_EQ(failure.kind, InputOutputFailureKind);
      EXPECT_EQ(failure.message, "Disk Full");
      EXPECT_FALSE(failure.addresses.View().empty());
    }
    // The error was reset and the buffer emptied: the next line goes alone.
    channels.WriteStatusLine("next");
    EXPECT_EQ(platform.calls.back().argument, "out:next\r\n");
  }
}

TEST(WriteStatusLineTest, KeepsTheErrorChannelApart) {
  FakePlatform platform;
  StandardChannels channels(platform);
  channels.WriteErrorLine("report");
  channels.FlushBoth();
  EXPECT_EQ(platform.error, "report\r\n");
  EXPECT_EQ(platform.output, "");
  // One write in all: flushing the empty status buffer does not reach the platform.
  EXPECT_EQ(platform.CountOf("WriteStandard"), 1u);
}

// A note is for a person: it goes on standard error as one write where the
// platform shows notes there, and a write that fails or comes up short leaves
// no failure behind for the next line to raise.
TEST(WriteNoteLineTest, WritesWhereShownAndNeverRaises) {
  for (const Fault kind : {Fault::None, Fault::Fail, Fault::ShortByOne}) {
    FakePlatform platform;
    StandardChannels channels(platform);
    platform.FaultAt(1, kind);
    channels.WriteNoteLine("note");
    channels.WriteStatusLine("OK.");
    channels.WriteErrorLine("report");
    EXPECT_EQ(
        platform.CallTexts(),
        (std::vector<std::string>{
            "ShowsNotesOnStandardError()", "WriteStandard(err:note\r\n)",
            "WriteStandard(out:OK.\r\n)", "WriteStandard(err:report\r\n)"}));
    EXPECT_EQ(platform.output, "OK.\r\n");
  }
}

TEST(WriteNoteLineTest, WritesNothingWhereNotesAreNotShown) {
  FakePlatform platform;
  platform.notes_on_standard_error = false;
  StandardChannels channels(platform);
  channels.WriteNoteLine("note");
  channels.FlushBoth();
  EXPECT_EQ(platform.CallTexts(),
            (std::vector<std::string>{"ShowsNotesOnStandardError()"}));
  EXPECT_EQ(platform.error, "");
}

}  // namespace
}  // namespace copylaunch
