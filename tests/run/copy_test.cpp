// SPDX-License-Identifier: MIT
#include "run/copy.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"
#include "support/fake_platform.h"

namespace copylaunch {
namespace {

using test_support::Directory;
using test_support::FakeCall;
using test_support::FakePlatform;
using test_support::Fault;
using test_support::FileHolding;

// Checks CopyThroughMemory, which first offers the copy to the platform and, if that does not take
// it, reads the whole source into one mapped buffer. The source is closed before the destination
// is created, so a failure up to then leaves no destination behind. Writing goes in steps, and the
// buffer pages of each finished step are given back. The tests inject faults and limits into the
// fake platform, then compare the recorded calls, the resulting files and what is still open or
// mapped.
class CopyThroughMemoryTest : public ::testing::Test {
 protected:
  CopyThroughMemoryTest() : channels_(platform_) {}

  bool Copy(const std::string& destination = "dst") {
    return CopyThroughMemory(channels_, "src", destination);
  }

  // Holds after success and failure alike, so it also catches an early return that skips a
  // release.
  void ExpectNothingLeftOpen() {
    EXPECT_EQ(platform_.OpenFileCount(), 0u);
    EXPECT_TRUE(platform_.mapped_buffers.empty());
  }

  // Gathers the sizes asked for, in call order. A short transfer still shows its full request
  // here, not what was moved.
  std::vector<std::int64_t> CountsOf(const std::string& name) const {
    std::vector<std::int64_t> counts;
    for (const FakeCall& call : platform_.calls) {
      if (call.name == name) counts.push_back(call.count);
    }
    return counts;
  }

  // Declared first because channels_ is constructed from it.
  FakePlatform platform_;
  StandardChannels channels_;
};

TEST_F(CopyThroughMemoryTest, ReadsWholeThenWritesWholeInThatOrder) {
  platform_.files["src"] = FileHolding("payload");
  // Octal 0755 is 493, the number that the recorded calls below show.
  platform_.files["src"].permissions = 0755;
  EXPECT_TRUE(Copy());
  // Seven bytes still map a whole 4096. The destination is kept before the buffer is unmapped, and
  // the page release is missing because no full step was written.
  EXPECT_EQ(platform_.CallTexts(),
            (std::vector<std::string>{
                "WriteStandard(out:" + test_support::CopingPrinted + ")",
                "OpenSourceFile(src)", "MeasureFileLength(src)",
                "CopyWholeFile(dst, 493)", "MapBuffer(4096)",
                "ReadFilePart(src, 7)", "CloseFile(src)",
                "CreateDestinationFile(dst, 493)", "WriteFilePart(dst, 7)",
                "KeepDestinationFile(dst)", "UnmapBuffer(4096)"}));
  EXPECT_EQ(platform_.files.at("dst").bytes, "payload");
  EXPECT_EQ(platform_.files.at("dst").permissions, 0755u);
  EXPECT_EQ(platform_.files.at("src").bytes, "payload");
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, RoundsTheCapacityToWholeSteps) {
  const struct {
    // Lengths round up to a multiple of 4096: 4096 fits exactly, 4097 needs 8192 and 10000 needs
    // 12288. An empty source maps nothing.
    std::size_t length;
    std::vector<std::int64_t> allocations;
  } cases[] = {
      {0, {}}, {1, {4096}}, {4096, {4096}}, {4097, {8192}}, {10000, {12288}}};
  for (const auto& c : cases) {
    platform_.calls.clear();
    std::string bytes(c.length, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The bytes change with their offset, so data that landed in the wrong place would not
      // compare equal.
      bytes[i] = static_cast<char>(i * 7);
    }
    platform_.files["src"] = FileHolding(bytes);
    EXPECT_TRUE(Copy()) << c.length;
    EXPECT_EQ(CountsOf("MapBuffer"), c.allocations) << c.length;
    EXPECT_EQ(CountsOf("UnmapBuffer"), c.allocations) << c.length;
    EXPECT_EQ(platform_.files.at("dst").bytes, bytes) << c.length;
    // An empty source needs no transfer, and any other length here fits into a single one.
    const std::size_t calls = c.length == 0 ? 0 : 1;
    EXPECT_EQ(platform_.CountOf("ReadFilePart"), calls) << c.length;
    EXPECT_EQ(platform_.CountOf("WriteFilePart"), calls) << c.length;
  }
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, SplitsLengthsBeyondOneCallIntoParts) {
  // 5 GiB and 3 bytes, or 5368709123, is more than a 32-bit count can express, so one call cannot
  // carry it.
  const std::int64_t length = (std::int64_t{5} << 30) + 3;
  const struct {
    std::uint32_t largest;
    // Each part but the last is a multiple of 4096. Under the limit 0xFFFFFFFF the first read asks
    // for 0xFFFFF000 bytes, which leaves 1073745923 for the second.
    std::vector<std::int64_t> read_parts;
  } cases[] = {
      {0xFFFFFFFF, {0xFFFFF000, length - 0xFFFFF000}},
      {0x7FFFF000,
       {0x7FFFF000, 0x7FFFF000, length - std::int64_t{2} * 0x7FFFF000}},
  };
  // The write goes in whole steps under either limit, all but the last given
  // back in turn.
  const std::int64_t whole_steps = length / DiscardStep;
  std::vector<std::int64_t> write_parts(whole_steps, DiscardStep);
  write_parts.push_back(length % DiscardStep);
  std::vector<std::pair<std::int64_t, std::int64_t>> released;
  for (std::int64_t step = 0; step < whole_steps; ++step) {
    // Pairs of offset and size. The last 3 bytes get no pair: they do not fill a step and go when
    // the buffer is unmapped.
    released.emplace_back(step * DiscardStep, DiscardStep);
  }
  for (const auto& c : cases) {
    platform_.calls.clear();
    platform_.discarded_pages.clear();
    platform_.largest_transfer = c.largest;
    platform_.files["src"] = test_support::FakeEntry();
    // The entry gets a length and no contents, so the test need not hold 5 GiB of data.
    platform_.files["src"].virtual_length = length;
    EXPECT_TRUE(Copy());
    // The 3 bytes past 5 GiB cost one more unit of 4096.
    EXPECT_EQ(CountsOf("MapBuffer"),
              (std::vector<std::int64_t>{(std::int64_t{5} << 30) + 4096}));
    EXPECT_EQ(CountsOf("ReadFilePart"), c.read_parts);
    EXPECT_EQ(CountsOf("WriteFilePart"), write_parts);
    EXPECT_EQ(platform_.discarded_pages, released);
    EXPECT_EQ(platform_.files.at("dst").virtual_length, length);
  }
  EXPECT_TRUE(platform_.misuses.empty());
  ExpectNothingLeftOpen();
}

// A source of two steps and a few bytes, its bytes telling every offset
// apart from the mark a part given back holds.
std::string TwoStepsAndABit() {
  std::string bytes(static_cast<std::size_t>(2 * DiscardStep + 5), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Adding i / 4093 shifts the pattern as it goes, so it does not simply repeat every 251 bytes
    // and a part taken from the wrong offset is noticed.
    bytes[i] = static_cast<char>((i * 131 + i / 4093) % 251);
  }
  return bytes;
}

TEST_F(CopyThroughMemoryTest, GivesBackEachStepOnceItIsWrittenWhole) {
  const std::string bytes = TwoStepsAndABit();
  const std::int64_t mib = std::int64_t{1} << 20;
  const struct {
    const char* name;
    // With a limit of 3 MiB, the 8 MiB step is written as 3, 3 and 2. The third write stops at the
    // step's end rather than running into the next, so the release covers exactly what has been
    // written.
    std::uint32_t largest;
    int short_write;  // which write comes up short by one, 0 for none
    std::vector<std::string> writes_and_releases;
  } cases[] = {
      {"one call a step",
       0xFFFFFFFF,
       0,
       {"WriteFilePart(dst, 8388608)", "DiscardBufferPages(0, 8388608)",
        "WriteFilePart(dst, 8388608)", "DiscardBufferPages(8388608, 8388608)",
        "WriteFilePart(dst, 5)"}},
      {"parts that do not meet the step",
       static_cast<std::uint32_t>(3 * mib),
       0,
       {"WriteFilePart(dst, 3145728)", "WriteFilePart(dst, 3145728)",
        "WriteFilePart(dst, 2097152)", "DiscardBufferPages(0, 8388608)",
        "WriteFilePart(dst, 3145728)", "WriteFilePart(dst, 3145728)",
        "WriteFilePart(dst, 2097152)", "DiscardBufferPages(8388608, 8388608)",
        "WriteFilePart(dst, 5)"}},
      {"a step finished after a short write",
       0xFFFFFFFF,
       1,
       {"WriteFilePart(dst, 8388608)", "WriteFilePart(dst, 1)",
        "DiscardBufferPages(0, 8388608)", "WriteFilePart(dst, 8388608)",
        "DiscardBufferPages(8388608, 8388608)", "WriteFilePart(dst, 5)"}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    StandardChannels channels(platform);
    platform.largest_transfer = c.largest;
    platform.files["src"] = FileHolding(bytes);
    int writes = 0;
    platform.fault = [&](const FakeCall& call, std::size_t) {
      // The name is tested first, so only writes advance the counter. It is 1 at the first write,
      // which means a short_write of 0 never matches.
      return call.name == "WriteFilePart" && ++writes == c.short_write
                 ? Fault::ShortByOne
                 : Fault::None;
    };
    EXPECT_TRUE(CopyThroughMemory(channels, "src", "dst")) << c.name;
    std::vector<std::string> seen;
    for (const FakeCall& call : platform.calls) {
      if (call.name == "WriteFilePart" || call.name == "DiscardBufferPages") {
        // Writes and releases go into one list, because their order is the point: pages released
        // before their bytes are written would lose data.
        seen.push_back(call.Text());
      }
    }
    EXPECT_EQ(seen, c.writes_and_releases) << c.name;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a mismatch.
    EXPECT_TRUE(platform.files.at("dst").bytes == bytes) << c.name;
    EXPECT_TRUE(platform.misuses.empty()) << c.name;
    EXPECT_TRUE(platform.mapped_buffers.empty()) << c.name;
  }
}

TEST_F(CopyThroughMemoryTest, AStepTheSystemKeepsChangesNothing) {
  const std::string bytes = TwoStepsAndABit();
  platform_.files["src"] = FileHolding(bytes);
  // Giving pages back only saves memory, so a refusal must not fail the copy. It does not stop the
  // attempt for the second step either, hence the count of 2.
  platform_.FaultEvery("DiscardBufferPages", Fault::Fail);
  EXPECT_TRUE(Copy());
  EXPECT_EQ(platform_.CountOf("DiscardBufferPages"), 2u);
  EXPECT_TRUE(platform_.files.at("dst").bytes == bytes);
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, AFailedWriteLeavesThePrefixOfEarlierSteps) {
  const std::string bytes = TwoStepsAndABit();
  platform_.files["src"] = FileHolding(bytes);
  int writes = 0;
  platform_.fault = [&writes](const FakeCall& call, std::size_t) {
    // The first step is written and released before the second write fails, so one release is
    // recorded.
    return call.name == "WriteFilePart" && ++writes == 2 ? Fault::Fail
                                                         : Fault::None;
  };
  EXPECT_FALSE(Copy());
  EXPECT_EQ(
      platform_.discarded_pages,
      (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, DiscardStep}}));
  // Exactly the first 8388608 bytes remain: the partial destination is neither removed nor filled
  // up.
  EXPECT_TRUE(platform_.files.at("dst").bytes ==
              bytes.substr(0, static_cast<std::size_t>(DiscardStep)));
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, AsksAgainOnlyAfterAPartialRead) {
  platform_.files["src"] = FileHolding("abcdef");
  int reads = 0;
  platform_.fault = [&reads](const FakeCall& call, std::size_t) {
    // The first read asks for 6 bytes and gets 5, so a second asks for the missing one. Once the
    // measured length is there, no further read looks for the end of the file.
    return call.name == "ReadFilePart" && ++reads == 1 ? Fault::ShortByOne
                                                       : Fault::None;
  };
  EXPECT_TRUE(Copy());
  EXPECT_EQ(CountsOf("ReadFilePart"), (std::vector<std::int64_t>{6, 1}));
  EXPECT_EQ(platform_.files.at("dst").bytes, "abcdef");
}

struct FailureCase {
  const char* call;
  Fault kind;
  // Applies to a destination created at its own path. One that gets its name only on keeping is
  // expected to be absent in every case.
  bool destination_made;
  std::string destination_bytes;
};

TEST_F(CopyThroughMemoryTest, EveryFailureClosesReleasesAndReturnsFalse) {
  // A failing CopyWholeFile ends the copy, unlike one that merely does not take it on, after which
  // the memory path is used. The same holds for a transfer that moves nothing: asking again could
  // go on forever.
  const FailureCase cases[] = {
      {"OpenSourceFile", Fault::Fail, false, ""},
      {"MeasureFileLength", Fault::Fail, false, ""},
      {"MapBuffer", Fault::Fail, false, ""},
      {"ReadFilePart", Fault::Fail, false, ""},
      {"ReadFilePart", Fault::Nothing, false, ""},
      {"CreateDestinationFile", Fault::Fail, false, ""},
      {"WriteFilePart", Fault::Fail, true, ""},
      {"WriteFilePart", Fault::Nothing, true, ""},
      {"KeepDestinationFile", Fault::Fail, true, "payload"},
      {"CopyWholeFile", Fault::Fail, false, ""},
  };
  // A destination made at its path keeps what was written; one named only
  // once whole never stands there after a failure.
  for (const bool named_on_keeping : {false, true}) {
    for (const FailureCase& c : cases) {
      const std::string label =
          std::string(c.call) + (named_on_keeping ? ", named on keeping" : "");
      FakePlatform platform;
      StandardChannels channels(platform);
      platform.destination_named_on_keeping = named_on_keeping;
      platform.files["src"] = FileHolding("payload");
      // The fault meets each call of that name, so a retry cannot hide it.
      platform.FaultEvery(c.call, c.kind);
      EXPECT_FALSE(CopyThroughMemory(channels, "src", "dst")) << label;
      EXPECT_EQ(platform.OpenFileCount(), 0u) << label;
      EXPECT_TRUE(platform.mapped_buffers.empty()) << label;
      const bool made = c.destination_made && !named_on_keeping;
      EXPECT_EQ(platform.files.count("dst"), made ? 1u : 0u) << label;
      if (made) {
        EXPECT_EQ(platform.files.at("dst").bytes, c.destination_bytes) << label;
      }
      EXPECT_EQ(platform.files.at("src").bytes, "payload") << label;
      // The status line comes before the source is opened, so it is printed even when the very
      // first file call fails.
      EXPECT_EQ(platform.output, test_support::CopingPrinted) << label;
    }
  }
}

// Where the file system shares data, the destination is kept with the
// source still open, and nothing is allocated or read: a source larger than
// the memory there is copies all the same.
TEST_F(CopyThroughMemoryTest, ClonedDataIsKeptWithoutTheMemoryPath) {
  platform_.own_copy = true;
  platform_.destination_named_on_keeping = true;
  // The source has 12289 bytes and would need a mapping of 16384, so the copy could not succeed
  // through memory under this limit.
  platform_.memory_limit = 4096;
  platform_.files["src"] = FileHolding(std::string(3 * 4096 + 1, 'x'));
  // Octal 0750 appears as 488 in the recorded call.
  platform_.files["src"].permissions = 0750;
  EXPECT_TRUE(Copy());
  // The list ends with closing the source: no create, write or keep call follows, as CopyWholeFile
  // has already put the destination in place.
  EXPECT_EQ(platform_.CallTexts(),
            (std::vector<std::string>{
                "WriteStandard(out:" + test_support::CopingPrinted + ")",
                "OpenSourceFile(src)", "MeasureFileLength(src)",
                "CopyWholeFile(dst, 488)", "CloseFile(src)"}));
  EXPECT_EQ(platform_.files.at("dst").bytes, std::string(3 * 4096 + 1, 'x'));
  EXPECT_EQ(platform_.files.at("dst").permissions, 0750u);
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, EmptySourceAsksForNoSharing) {
  platform_.own_copy = true;
  platform_.files["src"] = FileHolding("");
  EXPECT_TRUE(Copy());
  // The platform would take the copy, but with a length of 0 it is not asked, and the destination
  // is created directly.
  EXPECT_EQ(platform_.CountOf("CopyWholeFile"), 0u);
  EXPECT_EQ(platform_.CountOf("CreateDestinationFile"), 1u);
  EXPECT_EQ(platform_.files.at("dst").bytes, "");
}

TEST_F(CopyThroughMemoryTest, ShortWriteLeavesWhatWasWritten) {
  platform_.files["src"] = FileHolding("payload");
  int writes = 0;
  platform_.fault = [&writes](const FakeCall& call, std::size_t) {
    if (call.name != "WriteFilePart") return Fault::None;
    // The first write stores 6 of 7 bytes. The second asks for the one left and fails, so the file
    // ends as "payloa".
    return ++writes == 1 ? Fault::ShortByOne : Fault::Fail;
  };
  EXPECT_FALSE(Copy());
  EXPECT_EQ(CountsOf("WriteFilePart"), (std::vector<std::int64_t>{7, 1}));
  EXPECT_EQ(platform_.files.at("dst").bytes, "payloa");
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, ImpossibleDestinationsFailAfterTheWholeRead) {
  platform_.files["directory"] = Directory();
  // No name, a name taken by a directory, and a parent folder that does not exist.
  for (const std::string destination : {"", "directory", "missing/dst"}) {
    platform_.calls.clear();
    platform_.files["src"] = FileHolding("payload");
    EXPECT_FALSE(Copy(destination)) << destination;
    // The destination is first touched after the source has been read, so even a hopeless path
    // costs one full read.
    EXPECT_EQ(platform_.CountOf("ReadFilePart"), 1u) << destination;
    EXPECT_EQ(platform_.CountOf("WriteFilePart"), 0u) << destination;
    EXPECT_EQ(platform_.files.count("missing/dst"), 0u);
    EXPECT_TRUE(platform_.files.at("directory").directory);
  }
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, SourceLargerThanMemoryMakesNoDestination) {
  platform_.files["src"] = FileHolding(std::string(10000, 'x'));
  // 10000 bytes round up to a mapping of 12288, more than the 8192 allowed. The mapping fails
  // before any read, and no destination is made.
  platform_.memory_limit = 8192;
  EXPECT_FALSE(Copy());
  EXPECT_EQ(platform_.CountOf("ReadFilePart"), 0u);
  EXPECT_EQ(platform_.CountOf("CreateDestinationFile"), 0u);
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, UnmeasurableSourceFailsTheCopy) {
  platform_.files["src"] = FileHolding("fifo");
  // The buffer is sized from the measured length, so without one the copy stops before mapping
  // anything or touching the destination.
  platform_.files["src"].unmeasurable = true;
  EXPECT_FALSE(Copy());
  EXPECT_EQ(platform_.CountOf("MapBuffer"), 0u);
  EXPECT_EQ(platform_.CountOf("CreateDestinationFile"), 0u);
  ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace copylaunch
