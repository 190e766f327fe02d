// SPDX-License-Identifier: MIT
#include "run/clearing.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::Directory;
using test_support::FakeEntry;
using test_support::FakePlatform;
using test_support::FileHolding;

using test_support::DeletedPrinted;
using test_support::ExistsPrinted;

// Checks how ClearDestination frees a path before a copy. It tests for a file, tells that file
// apart from the source by the identity calls, and then deletes it, with up to 100 attempts and a
// pause between them. The tests arrange entries in the fake platform, run the clearing, and
// compare its result, the printed lines and the recorded calls, whose order matters. Faults and
// the before_call hook change things in the middle of a run, as another process would.
class ClearDestinationTest : public ::testing::Test {
 protected:
  ClearDestinationTest() : channels_(platform_) {
    // Each test starts with a source in place and no destination.
    platform_.files["src"] = FileHolding("source");
  }

  bool Clear() { return ClearDestination(channels_, "src", "dst"); }

  // The calls on the destination, without the status-line writes.
  static std::vector<std::string> FileCalls(const FakePlatform& platform) {
    std::vector<std::string> texts;
    for (const auto& call : platform.calls) {
      // Status lines are checked through the output text instead, so leaving them out keeps the
      // expected lists to the file calls.
      if (call.name != "WriteStandard") texts.push_back(call.Text());
    }
    return texts;
  }
  std::vector<std::string> FileCalls() const { return FileCalls(platform_); }

  // Must stay declared before channels_, which is constructed from it; members are initialised in
  // the order of their declaration.
  FakePlatform platform_;
  StandardChannels channels_;
};

TEST_F(ClearDestinationTest, FreePathMakesNoAttempt) {
  for (const char* what : {"nothing", "directory"}) {
    // Both rounds share one fixture, so what the first recorded has to go before the second is
    // compared.
    platform_.calls.clear();
    platform_.output.clear();
    if (std::string(what) == "directory") platform_.files["dst"] = Directory();
    EXPECT_TRUE(Clear()) << what;
    // The closing line is printed for a path that was free from the start too; only the line about
    // an existing file is left out.
    EXPECT_EQ(platform_.output, DeletedPrinted) << what;
    // One test decides whether to announce an existing file, the other opens the first round of
    // the deletion loop. Neither finds a file, so no identity call follows.
    EXPECT_EQ(FileCalls(), (std::vector<std::string>{"FileExistsAsFile(dst)",
                                                     "FileExistsAsFile(dst)"}))
        << what;
  }
  EXPECT_TRUE(platform_.files.at("dst").directory);
}

TEST_F(ClearDestinationTest, DeletesAtOnceAfterTwoTests) {
  platform_.files["dst"] = FileHolding("old");
  EXPECT_TRUE(Clear());
  EXPECT_EQ(platform_.output, ExistsPrinted + DeletedPrinted);
  // The identity calls stand between the two tests: the guard runs as soon as a file is first
  // seen, and the loop then tests again before it deletes.
  EXPECT_EQ(FileCalls(), (std::vector<std::string>{
                             "FileExistsAsFile(dst)", "IdentifyFile(src)",
                             "IdentifyEntry(dst)", "FileExistsAsFile(dst)",
                             "RemoveFile(dst)"}));
  EXPECT_EQ(platform_.files.count("dst"), 0u);
}

TEST_F(ClearDestinationTest, RetriesWithAPauseAfterEachRefusal) {
  // 99 is the most refusals that can still end well, since the hundredth attempt is the last.
  for (int refusals : {1, 3, 99}) {
    platform_.calls.clear();
    platform_.files["dst"] = FileHolding("old");
    platform_.files["dst"].refused_deletions = refusals;
    EXPECT_TRUE(Clear()) << refusals;
    const std::size_t k = static_cast<std::size_t>(refusals);
    EXPECT_EQ(platform_.CountOf("RemoveFile"), k + 1);
    EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), k);
    // One test before the loop and one ahead of each attempt: 3 refusals make 4 attempts, 3 pauses
    // and 5 tests.
    EXPECT_EQ(platform_.CountOf("FileExistsAsFile"), k + 2);
    for (const auto& call : platform_.calls) {
      if (call.name == "PauseMilliseconds") {
        EXPECT_EQ(call.count, 100);
      }
    }
  }
}

TEST_F(ClearDestinationTest, GivesUpAfterAHundredAttemptsWithoutALine) {
  platform_.files["dst"] = FileHolding("old");
  // A negative count never runs out, so each attempt is refused.
  platform_.files["dst"].refused_deletions = -1;
  EXPECT_FALSE(Clear());
  // The closing line is missing because the path was not cleared; the caller learns of it from the
  // false result.
  EXPECT_EQ(platform_.output, ExistsPrinted);
  EXPECT_EQ(platform_.CountOf("RemoveFile"), 100u);
  EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), 99u);
  // One test before the loop plus one for each of the 100 attempts.
  EXPECT_EQ(platform_.CountOf("FileExistsAsFile"), 101u);
  // The last attempt is not followed by a pause or a test.
  EXPECT_EQ(platform_.calls.back().name, "RemoveFile");
  EXPECT_EQ(platform_.files.at("dst").bytes, "old");
}

// A refusal that no wait changes (a read-only file system, a mount point)
// ends the attempts at once, after the refusals that came before it.
TEST_F(ClearDestinationTest, GivesUpAtOnceWhenRefusedForGood) {
  for (int refusals : {0, 2}) {
    platform_.calls.clear();
    platform_.output.clear();
    platform_.files["dst"] = FileHolding("old");
    platform_.files["dst"].refused_deletions = refusals;
    platform_.files["dst"].refused_for_good = true;
    EXPECT_FALSE(Clear()) << refusals;
    EXPECT_EQ(platform_.output, ExistsPrinted) << refusals;
    const std::size_t k = static_cast<std::size_t>(refusals);
    EXPECT_EQ(platform_.CountOf("RemoveFile"), k + 1) << refusals;
    EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), k) << refusals;
    EXPECT_EQ(platform_.calls.back().name, "RemoveFile") << refusals;
    EXPECT_EQ(platform_.files.at("dst").bytes, "old") << refusals;
  }
}

TEST_F(ClearDestinationTest, EndsWhenTheFileVanishesDuringAPause) {
  platform_.files["dst"] = FileHolding("old");
  platform_.files["dst"].refused_deletions = -1;
  int pauses = 0;
  platform_.before_call = [&](const test_support::FakeCall& call, std::size_t) {
    // The second pause follows the second refusal. The third round's test then finds nothing, so
    // the loop ends in success after two attempts and two pauses.
    if (call.name == "PauseMilliseconds" && ++pauses == 2) {
      platform_.files.erase("dst");
    }
  };
  EXPECT_TRUE(Clear());
  EXPECT_EQ(platform_.output, ExistsPrinted + DeletedPrinted);
  EXPECT_EQ(platform_.CountOf("RemoveFile"), 2u);
  EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), 2u);
}

// The deletion finds no file where the tests found one: another process
// quicker than the deletion, or a share's cache of attributes that the
// identity calls still bore out. The name is gone, so the first attempt
// clears the path.
TEST_F(ClearDestinationTest, ANameTheDeletionFindsGoneIsClearedAtOnce) {
  platform_.files["dst"] = FileHolding("old");
  // The name goes just before the deletion is carried out, after both tests and the identity calls
  // have seen it.
  platform_.before_call = [&](const test_support::FakeCall& call, std::size_t) {
    if (call.name == "RemoveFile") platform_.files.erase("dst");
  };
  EXPECT_TRUE(Clear());
  EXPECT_EQ(platform_.output, ExistsPrinted + DeletedPrinted);
  EXPECT_EQ(FileCalls(), (std::vector<std::string>{
                             "FileExistsAsFile(dst)", "IdentifyFile(src)",
                             "IdentifyEntry(dst)", "FileExistsAsFile(dst)",
                             "RemoveFile(dst)"}));
}

// What the guard makes of each answer of the identity calls. Only a
// destination told apart from the source is deleted; one the platform finds
// no entry for is gone; anything it cannot tell is kept while a test still
// finds it, since it may be the source.
TEST_F(ClearDestinationTest, TheGuardTellsAnEntryGoneFromOneItCannotPlace) {
  using Arrange = void (*)(FakePlatform&);
  const struct {
    const char* what;
    Arrange arrange;
    bool cleared;
    std::vector<std::string> calls;
  } cases[] = {
      {"destination has no such entry: a share's stale find",
       [](FakePlatform& platform) { platform.files["dst"].stale_find = true; },
       true,
       {"FileExistsAsFile(dst)", "IdentifyFile(src)", "IdentifyEntry(dst)"}},
      {"destination cannot be told",
       [](FakePlatform& platform) {
         platform.FaultEvery("IdentifyEntry", test_support::Fault::Fail);
       },
       false,
       {"FileExistsAsFile(dst)", "IdentifyFile(src)", "IdentifyEntry(dst)",
        "FileExistsAsFile(dst)"}},
      {"destination cannot be told and is a stale find",
       [](FakePlatform& platform) {
         platform.files["dst"].stale_find = true;
         // With both set, the failed identity call decides: the entry is kept, although the same
         // stale find without the fault counts as gone.
         platform.FaultEvery("IdentifyEntry", test_support::Fault::Fail);
       },
       false,
       {"FileExistsAsFile(dst)", "IdentifyFile(src)", "IdentifyEntry(dst)",
        "FileExistsAsFile(dst)"}},
      // The source renamed away may now be the destination itself.
      {"source has no such entry",
       [](FakePlatform& platform) {
         platform.before_call = [&platform](const test_support::FakeCall& call,
                                            std::size_t) {
           // The source is there until it is asked about. With no identity to compare against, the
           // destination is not asked for, and its call is absent from the list.
           if (call.name == "IdentifyFile") platform.files.erase("src");
         };
       },
       false,
       {"FileExistsAsFile(dst)", "IdentifyFile(src)", "FileExistsAsFile(dst)"}},
  };
  for (const auto& c : cases) {
    // Hooks and faults stay with a platform, so each case gets its own and cannot disturb the
    // next.
    FakePlatform platform;
    StandardChannels channels(platform);
    platform.files["src"] = FileHolding("source");
    platform.files["dst"] = FileHolding("old");
    c.arrange(platform);
    EXPECT_EQ(ClearDestination(channels, "src", "dst"), c.cleared) << c.what;
    EXPECT_EQ(platform.output,
              c.cleared ? ExistsPrinted + DeletedPrinted : ExistsPrinted)
        << c.what;
    EXPECT_EQ(FileCalls(platform), c.calls) << c.what;
    // No case reaches a deletion, not even the one reported as cleared, so the entry in the fake
    // keeps its bytes.
    EXPECT_EQ(platform.files.at("dst").bytes, "old") << c.what;
  }
}

TEST_F(ClearDestinationTest, FileReplacedByADirectoryCountsAsFree) {
  platform_.files["dst"] = FileHolding("old");
  platform_.files["dst"].refused_deletions = -1;
  platform_.before_call = [&](const test_support::FakeCall& call, std::size_t) {
    // The new entry replaces the one that refused deletion. The next test asks for a file, finds a
    // directory and takes the path as free, so the directory must survive.
    if (call.name == "PauseMilliseconds") platform_.files["dst"] = Directory();
  };
  EXPECT_TRUE(Clear());
  EXPECT_EQ(platform_.CountOf("RemoveFile"), 1u);
  EXPECT_TRUE(platform_.files.at("dst").directory);
}

TEST_F(ClearDestinationTest, FileCreatedAfterTheFirstTestIsGuardedThenDeleted) {
  platform_.before_call = [&](const test_support::FakeCall& call,
                              std::size_t position) {
    // Position 0 is the first existence test. The file appears at that moment, and the fault below
    // makes the same test miss it, so the second test is the first to see it.
    if (call.name == "FileExistsAsFile" && position == 0) {
      platform_.files["dst"] = FileHolding("late");
    }
  };
  platform_.fault = [](const test_support::FakeCall&, std::size_t position) {
    return position == 0 ? test_support::Fault::Fail
                         : test_support::Fault::None;
  };
  EXPECT_TRUE(Clear());
  EXPECT_EQ(platform_.output, ExistsPrinted + DeletedPrinted);
  // The identity calls now come after the second test, inside the loop: a file first seen there
  // has to pass the guard before it is deleted.
  EXPECT_EQ(FileCalls(),
            (std::vector<std::string>{
                "FileExistsAsFile(dst)", "FileExistsAsFile(dst)",
                "IdentifyFile(src)", "IdentifyEntry(dst)", "RemoveFile(dst)"}));
  EXPECT_EQ(platform_.files.count("dst"), 0u);
}

TEST_F(ClearDestinationTest, GuardInTheLoopKeepsTheAttemptAndPauseCounts) {
  platform_.files["dst"] = FileHolding("old");
  platform_.files["dst"].refused_deletions = -1;
  // The failing first test hides the file, which moves the guard into the loop.
  platform_.FaultAt(0, test_support::Fault::Fail);
  EXPECT_FALSE(Clear());
  EXPECT_EQ(platform_.output, ExistsPrinted);
  // The guard runs once for the file, not again on each of the 100 attempts.
  EXPECT_EQ(platform_.CountOf("IdentifyEntry"), 1u);
  EXPECT_EQ(platform_.CountOf("RemoveFile"), 100u);
  EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), 99u);
  // The failed test counts as well: 1 before the loop and 100 in it.
  EXPECT_EQ(platform_.CountOf("FileExistsAsFile"), 101u);
}

struct SameFileCase {
  const char* what;
  FakeEntry destination;
  bool cleared;
};

// Builds an entry for one of several names of the same file, or a symbolic link to src.
FakeEntry SharingIndex(std::uint64_t links, bool is_link = false) {
  FakeEntry entry = FileHolding("source");
  // Source and destination get the same number, which marks them as one file under two names.
  entry.index = 7;
  entry.link_count = links;
  if (is_link) {
    // Starting afresh drops the bytes, index and link count set above, since a link has only its
    // target here.
    entry = FakeEntry();
    entry.is_link = true;
    entry.link_target = "src";
  }
  return entry;
}

TEST_F(ClearDestinationTest, NeverDeletesTheOnlyNameOfTheSource) {
  const SameFileCase cases[] = {
      {"another spelling of the one name", SharingIndex(1), false},
      {"a second hard link", SharingIndex(2), true},
      {"a symbolic link to the source", SharingIndex(1, true), true},
  };
  for (const SameFileCase& c : cases) {
    platform_.calls.clear();
    platform_.output.clear();
    // Two names of one file report the same link count, so the source takes the destination's.
    platform_.files["src"] = SharingIndex(c.destination.link_count);
    platform_.files["dst"] = c.destination;
    EXPECT_EQ(Clear(), c.cleared) << c.what;
    // With one link, deleting dst would destroy the source's data, so no attempt is made. With a
    // second hard link, or a symbolic link, the source outlives the deletion.
    EXPECT_EQ(platform_.CountOf("RemoveFile"), c.cleared ? 1u : 0u) << c.what;
    // A refusal by the guard is final: waiting would not make the two names different files.
    EXPECT_EQ(platform_.CountOf("PauseMilliseconds"), 0u) << c.what;
    EXPECT_EQ(platform_.output,
              c.cleared ? ExistsPrinted + DeletedPrinted : ExistsPrinted)
        << c.what;
    EXPECT_EQ(platform_.files.at("src").bytes, "source") << c.what;
  }
}

}  // namespace
}  // namespace copylaunch
