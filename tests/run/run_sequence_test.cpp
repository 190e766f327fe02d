#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace copylaunch {
namespace {

using testing::FakePlatform;
using testing::FileHolding;

TEST(RunProcess, CopiesOverAnOldDestinationAndLaunchesIt) {
  FakePlatform platform;
  platform.SetArguments({"copylaunch", "src", "dst"});
  platform.files["src"] = FileHolding("payload");
  platform.files["dst"] = FileHolding("old");

  EXPECT_EQ(RunProcess(platform), 0u);

  EXPECT_EQ(platform.output,
            "The dest file exists, try to delete it.\r\n"
            "The dest file has been deleted.\r\n"
            "Coping source file to dest.\r\n"
            "Starting the dest.\r\n"
            "OK.\r\n");
  EXPECT_EQ(platform.files.at("dst").bytes, "payload");
  EXPECT_TRUE(platform.ended);
  EXPECT_EQ(platform.end_status, 0u);
}

}  // namespace
}  // namespace copylaunch
