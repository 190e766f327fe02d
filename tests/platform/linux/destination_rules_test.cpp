// SPDX-License-Identifier: MIT
// The Linux destination's rules: which names in its directory a run may
// sweep away as left by a run that died, and where it is flushed, on every
// host.
#include "platform/linux/destination_rules.h"

#include <gtest/gtest.h>

namespace copylaunch::linux_platform {
namespace {

TEST(DestinationRulesTest, TellsTheToolsHiddenNamesFromOthers) {
  const struct {
    const char* name;
    bool hidden;
  } cases[] = {
      {".copylaunch-0123456789ab", true},
      {".copylaunch-cdefcdefcdef", true},
      {".copylaunch-0123456789a", false},    // a digit short
      {".copylaunch-0123456789abc", false},  // a digit over
      {".copylaunch-0123456789aB", false},   // upper case: not drawn
      {".copylaunch-0123456789ag", false},
      {".copylaunch-01234567-9ab", false},
      {"copylaunch-0123456789ab", false},  // not hidden
      {".Copylaunch-0123456789ab", false},
      {".copylaunch-", false},
      {".copylaunch", false},
      {"", false},
      {"report.copylaunch-0123456789ab", false},
      {".copylaunch-0123456789ab.txt", false},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(IsHiddenName(entry.name), entry.hidden) << entry.name;
  }
}

TEST(DestinationRulesTest, EveryDrawnNameIsOneOfOurs) {
  const std::uint64_t draws[] = {0, 1, 0xFFFFFFFFFFFFFFFFULL,
                                 0x0123456789ABCDEFULL, 0xFFFF000000000000ULL};
  for (const std::uint64_t bits : draws) {
    const std::string name = HiddenName(bits);
    EXPECT_TRUE(IsHiddenName(name)) << name;
  }
  EXPECT_EQ(HiddenName(0), ".copylaunch-000000000000");
  EXPECT_EQ(HiddenName(0xABC), ".copylaunch-cba000000000");
  EXPECT_NE(HiddenName(1), HiddenName(2));
}

TEST(DestinationRulesTest, FlushesWhereTheFileOutlivesThePower) {
  EXPECT_FALSE(KeepsFilesAcrossPowerCuts(FileSystemKind::Memory));
  EXPECT_TRUE(KeepsFilesAcrossPowerCuts(FileSystemKind::Disk));
  EXPECT_TRUE(KeepsFilesAcrossPowerCuts(FileSystemKind::Fuse));
}

}  // namespace
}  // namespace copylaunch::linux_platform
