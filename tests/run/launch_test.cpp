#include "run/launch.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace copylaunch {
namespace {

TEST(LaunchDestinationTest, AcceptsOnlyAnswersAbove32) {
  const struct {
    std::uintptr_t answer;
    bool accepted;
  } cases[] = {{0, false},
               {2, false},
               {31, false},
               {32, false},
               {33, true},
               {42, true},
               {~std::uintptr_t{0}, true}};
  for (const auto& c : cases) {
    testing::FakePlatform platform;
    StandardChannels channels(platform);
    platform.shell_answer = c.answer;
    EXPECT_EQ(LaunchDestination(channels, "dir\\b.exe"), c.accepted)
        << c.answer;
    EXPECT_EQ(
        platform.CallTexts(),
        (std::vector<std::string>{"WriteStandard(out:Starting the dest.\r\n)",
                                  "OpenWithShell(dir\\b.exe)"}));
  }
}

}  // namespace
}  // namespace copylaunch
