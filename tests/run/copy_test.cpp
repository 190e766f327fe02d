#include "run/copy.h"

#include <gtest/gtest.h>

#include "expected_texts.h"
#include "fake_platform.h"

namespace copylaunch {
namespace {

using testing::FakeCall;
using testing::FakePlatform;
using testing::Fault;
using testing::FileHolding;
using testing::Folder;

class CopyThroughMemoryTest : public ::testing::Test {
 protected:
  CopyThroughMemoryTest() : channels_(platform_) {}

  bool Copy(const std::string& destination = "dst") {
    return CopyThroughMemory(channels_, "src", destination);
  }

  void ExpectNothingLeftOpen() {
    EXPECT_EQ(platform_.OpenFileCount(), 0u);
    EXPECT_TRUE(platform_.live_blocks.empty());
  }

  std::vector<std::int64_t> CountsOf(const std::string& name) const {
    std::vector<std::int64_t> counts;
    for (const FakeCall& call : platform_.calls) {
      if (call.name == name) counts.push_back(call.count);
    }
    return counts;
  }

  FakePlatform platform_;
  StandardChannels channels_;
};

TEST_F(CopyThroughMemoryTest, ReadsWholeThenWritesWholeInThatOrder) {
  platform_.files["src"] = FileHolding("payload");
  platform_.files["src"].permissions = 0755;
  EXPECT_TRUE(Copy());
  EXPECT_EQ(platform_.CallTexts(),
            (std::vector<std::string>{
                "WriteStandard(out:" + testing::CopingLine + ")",
                "OpenSourceFile(src)", "MeasureFileLength(src)",
                "AllocateBlock(4096)", "ReadFilePart(src, 7)", "CloseFile(src)",
                "CreateDestinationFile(dst, 493)", "WriteFilePart(dst, 7)",
                "CloseFile(dst)", "ReleaseBlock(4096)"}));
  EXPECT_EQ(platform_.files.at("dst").bytes, "payload");
  EXPECT_EQ(platform_.files.at("dst").permissions, 0755u);
  EXPECT_EQ(platform_.files.at("src").bytes, "payload");
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, RoundsTheCapacityToWholeSteps) {
  const struct {
    std::size_t length;
    std::vector<std::int64_t> allocations;
  } cases[] = {
      {0, {}}, {1, {4096}}, {4096, {4096}}, {4097, {8192}}, {10000, {12288}}};
  for (const auto& c : cases) {
    platform_.calls.clear();
    std::string bytes(c.length, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(i * 7);
    }
    platform_.files["src"] = FileHolding(bytes);
    EXPECT_TRUE(Copy()) << c.length;
    EXPECT_EQ(CountsOf("AllocateBlock"), c.allocations) << c.length;
    EXPECT_EQ(CountsOf("ReleaseBlock"), c.allocations) << c.length;
    EXPECT_EQ(platform_.files.at("dst").bytes, bytes) << c.length;
    const std::size_t calls = c.length == 0 ? 0 : 1;
    EXPECT_EQ(platform_.CountOf("ReadFilePart"), calls) << c.length;
    EXPECT_EQ(platform_.CountOf("WriteFilePart"), calls) << c.length;
  }
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, SplitsLengthsBeyondOneCallIntoParts) {
  const std::int64_t length = (std::int64_t{5} << 30) + 3;
  const struct {
    std::uint32_t largest;
    std::vector<std::int64_t> parts;
  } cases[] = {
      {0xFFFFFFFF, {0xFFFFF000, length - 0xFFFFF000}},
      {0x7FFFF000,
       {0x7FFFF000, 0x7FFFF000, length - std::int64_t{2} * 0x7FFFF000}},
  };
  for (const auto& c : cases) {
    platform_.calls.clear();
    platform_.largest_transfer = c.largest;
    platform_.files["src"] = testing::FakeEntry();
    platform_.files["src"].virtual_length = length;
    EXPECT_TRUE(Copy());
    EXPECT_EQ(CountsOf("AllocateBlock"),
              (std::vector<std::int64_t>{(std::int64_t{5} << 30) + 4096}));
    EXPECT_EQ(CountsOf("ReadFilePart"), c.parts);
    EXPECT_EQ(CountsOf("WriteFilePart"), c.parts);
    EXPECT_EQ(platform_.files.at("dst").virtual_length, length);
  }
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, AsksAgainOnlyAfterAPartialRead) {
  platform_.files["src"] = FileHolding("abcdef");
  int reads = 0;
  platform_.fault = [&reads](const FakeCall& call, std::size_t) {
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
  bool destination_made;
  std::string destination_bytes;
};

TEST_F(CopyThroughMemoryTest, EveryFailureClosesReleasesAndReturnsFalse) {
  const FailureCase cases[] = {
      {"OpenSourceFile", Fault::Fail, false, ""},
      {"MeasureFileLength", Fault::Fail, false, ""},
      {"AllocateBlock", Fault::Fail, false, ""},
      {"ReadFilePart", Fault::Fail, false, ""},
      {"ReadFilePart", Fault::Nothing, false, ""},
      {"CreateDestinationFile", Fault::Fail, false, ""},
      {"WriteFilePart", Fault::Fail, true, ""},
      {"WriteFilePart", Fault::Nothing, true, ""},
      {"CloseFile", Fault::Fail, true, "payload"},
  };
  for (const FailureCase& c : cases) {
    FakePlatform platform;
    StandardChannels channels(platform);
    platform.files["src"] = FileHolding("payload");
    platform.FaultEvery(c.call, c.kind);
    EXPECT_FALSE(CopyThroughMemory(channels, "src", "dst")) << c.call;
    EXPECT_EQ(platform.OpenFileCount(), 0u) << c.call;
    EXPECT_TRUE(platform.live_blocks.empty()) << c.call;
    EXPECT_EQ(platform.files.count("dst"), c.destination_made ? 1u : 0u)
        << c.call;
    if (c.destination_made) {
      EXPECT_EQ(platform.files.at("dst").bytes, c.destination_bytes) << c.call;
    }
    EXPECT_EQ(platform.files.at("src").bytes, "payload") << c.call;
    EXPECT_EQ(platform.output, testing::CopingLine) << c.call;
  }
}

TEST_F(CopyThroughMemoryTest, ShortWriteLeavesWhatWasWritten) {
  platform_.files["src"] = FileHolding("payload");
  int writes = 0;
  platform_.fault = [&writes](const FakeCall& call, std::size_t) {
    if (call.name != "WriteFilePart") return Fault::None;
    return ++writes == 1 ? Fault::ShortByOne : Fault::Fail;
  };
  EXPECT_FALSE(Copy());
  EXPECT_EQ(CountsOf("WriteFilePart"), (std::vector<std::int64_t>{7, 1}));
  EXPECT_EQ(platform_.files.at("dst").bytes, "payloa");
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, ImpossibleDestinationsFailAfterTheWholeRead) {
  platform_.files["folder"] = Folder();
  for (const std::string destination : {"", "folder", "missing/dst"}) {
    platform_.calls.clear();
    platform_.files["src"] = FileHolding("payload");
    EXPECT_FALSE(Copy(destination)) << destination;
    EXPECT_EQ(platform_.CountOf("ReadFilePart"), 1u) << destination;
    EXPECT_EQ(platform_.CountOf("WriteFilePart"), 0u) << destination;
    EXPECT_EQ(platform_.files.count("missing/dst"), 0u);
    EXPECT_TRUE(platform_.files.at("folder").directory);
  }
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, SourceLargerThanMemoryMakesNoDestination) {
  platform_.files["src"] = FileHolding(std::string(10000, 'x'));
  platform_.memory_limit = 8192;
  EXPECT_FALSE(Copy());
  EXPECT_EQ(platform_.CountOf("ReadFilePart"), 0u);
  EXPECT_EQ(platform_.CountOf("CreateDestinationFile"), 0u);
  ExpectNothingLeftOpen();
}

TEST_F(CopyThroughMemoryTest, UnmeasurableSourceFailsTheCopy) {
  platform_.files["src"] = FileHolding("fifo");
  platform_.files["src"].unmeasurable = true;
  EXPECT_FALSE(Copy());
  EXPECT_EQ(platform_.CountOf("AllocateBlock"), 0u);
  EXPECT_EQ(platform_.CountOf("CreateDestinationFile"), 0u);
  ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace copylaunch
