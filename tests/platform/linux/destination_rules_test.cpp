// SPDX-License-Identifier: MIT
// The Linux destination's rules: which names in its directory a run may
// sweep away as left by a run that died, and where it is flushed, on every
// host.
#include "platform/linux/destination_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace copylaunch::linux_platform {
namespace {

// The form every hidden name takes, which the manual names: ".copylaunch-"
// and twelve lower-case hexadecimal digits.
bool IsHiddenName(const std::string& name) {
  const std::string prefix = ".copylaunch-";
  return name.size() == prefix.size() + 12 && name.rfind(prefix, 0) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix.size()) ==
             std::string::npos;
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

// The few names a destination gives are the tool's own, one per slot, the
// same on every run, and another name's are others.
TEST(DestinationRulesTest, DrawsAFewHiddenNamesFromTheDestinationsName) {
  std::set<std::string> drawn;
  for (const std::string_view name : {"dest", "Dest", "dest.exe", "", "a b"}) {
    for (int slot = 0; slot < HiddenNameSlots; ++slot) {
      const std::string hidden = HiddenNameFor(name, slot);
      EXPECT_TRUE(IsHiddenName(hidden)) << hidden;
      EXPECT_EQ(hidden, HiddenNameFor(name, slot));
      drawn.insert(hidden);
    }
  }
  EXPECT_EQ(drawn.size(), 5u * HiddenNameSlots);
}

// A free lock proves a run dead only where every writer's lock shows; on a
// share the file must also have been unchanged for an hour.
TEST(DestinationRulesTest, TellsADeadRunsFileFromALiveOnes) {
  const std::int64_t hour = DeadRunUnchangedSeconds;
  const struct {
    bool lock_free;
    bool local;
    std::int64_t unchanged;
    bool dead;
  } cases[] = {
      {true, true, 0, true},       {false, true, 10 * hour, false},
      {true, false, 0, false},     {true, false, hour - 1, false},
      {true, false, hour, true},   {false, false, 10 * hour, false},
      {true, false, -hour, false},
  };
  for (const auto& c : cases) {
    HiddenFileFacts facts;
    facts.lock_free = c.lock_free;
    facts.locks_seen_by_every_writer = c.local;
    facts.unchanged_seconds = c.unchanged;
    EXPECT_EQ(IsDeadRunFile(facts), c.dead)
        << c.lock_free << c.local << c.unchanged;
  }
}

TEST(DestinationRulesTest, FlushesWhereTheFileOutlivesThePower) {
  EXPECT_FALSE(KeepsFilesAcrossPowerCuts(FileSystemKind::Memory));
  EXPECT_TRUE(KeepsFilesAcrossPowerCuts(FileSystemKind::Disk));
  EXPECT_TRUE(KeepsFilesAcrossPowerCuts(FileSystemKind::Fuse));
}

// Waiting changes nothing of a read-only file system, a mount point or an
// immutable file, so they end the clearing at once, whatever else holds;
// rights and a directory in the way may change, so they are tried again.
TEST(DestinationRulesTest, TellsAFinalRefusalFromOneWorthRetrying) {
  using Arrange = void (*)(ReplacementFacts&);
  const RemovalAnswer Cleared = RemovalAnswer::Cleared;
  const RemovalAnswer Refused = RemovalAnswer::Refused;
  const RemovalAnswer Final = RemovalAnswer::Final;
  const struct {
    const char* what;
    Arrange arrange;
    RemovalAnswer answer;
  } cases[] = {
      {"a file the rename may replace", [](ReplacementFacts&) {}, Cleared},
      {"no entry",
       [](ReplacementFacts& f) {
         f = {};
         f.gone = true;
       },
       Cleared},
      {"not looked at", [](ReplacementFacts& f) { f.looked_at = false; },
       Refused},
      {"a directory", [](ReplacementFacts& f) { f.directory = true; }, Refused},
      {"a folder that refuses",
       [](ReplacementFacts& f) { f.folder_refuses = true; }, Refused},
      {"read-only",
       [](ReplacementFacts& f) {
         f.read_only = true;
         f.folder_refuses = true;
       },
       Final},
      {"a mount point", [](ReplacementFacts& f) { f.mount_point = true; },
       Final},
      {"a mounted directory",
       [](ReplacementFacts& f) {
         f.mount_point = true;
         f.directory = true;
       },
       Final},
      {"immutable", [](ReplacementFacts& f) { f.unchangeable = true; }, Final},
      {"immutable and not looked at",
       [](ReplacementFacts& f) {
         f.unchangeable = true;
         f.looked_at = false;
       },
       Final},
  };
  for (const auto& c : cases) {
    ReplacementFacts facts;
    facts.looked_at = true;
    c.arrange(facts);
    EXPECT_EQ(ReplacementAnswer(facts), c.answer) << c.what;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
