// SPDX-License-Identifier: MIT
#include "run/launch.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

TEST(LaunchDestinationTest, ReturnsWhetherTheOneRequestWasAccepted) {
  for (const bool accepted : {true, false}) {
    test_support::FakePlatform platform;
    StandardChannels channels(platform);
    platform.open_accepted = accepted;
    EXPECT_EQ(LaunchDestination(channels, "dir\\b.exe"), accepted);
    EXPECT_EQ(platform.CallTexts(),
              (std::vector<std::string>{
                  "WriteStandard(out:" + test_support::StartingPrinted + ")",
                  "LaunchFile(dir\\b.exe)"}));
  }
}

}  // namespace
}  // namespace copylaunch
