// SPDX-License-Identifier: MIT
// The fake itself: a call the seam does not allow answers as a failure,
// throws nothing into the copy's guard, and fails the test.
#include "support/fake_platform.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

namespace copylaunch::test_support {
namespace {

struct MisuseCase {
  const char* what;
  // Makes the wrong call on a fake holding an open source, src, and returns
  // the fake's answer to it.
  std::function<bool(FakePlatform&, FileHandle source)> misuse;
  // Whether the call answers as a failure; one made after the end answers
  // as it would, and only the log tells it.
  bool answers_failure = true;
};

const MisuseCase MisuseCases[] = {
    {"a read of a closed handle",
     [](FakePlatform& p, FileHandle source) {
       p.CloseFile(source);
       char byte = 0;
       std::uint32_t done = 0;
       return p.ReadFilePart(source, &byte, 1, done);
     }},
    {"a handle closed twice",
     [](FakePlatform& p, FileHandle source) {
       p.CloseFile(source);
       return p.CloseFile(source);
     }},
    {"a handle never opened",
     [](FakePlatform& p, FileHandle source) {
       std::int64_t length = 0;
       return p.MeasureFileLength(source + 100, length);
     }},
    {"a write to the source",
     [](FakePlatform& p, FileHandle source) {
       std::uint32_t done = 0;
       return p.WriteFilePart(source, "x", 1, done);
     }},
    {"the source kept as a destination",
     [](FakePlatform& p, FileHandle source) {
       return p.KeepDestinationFile(source, "dst");
     }},
    {"a read of a destination",
     [](FakePlatform& p, FileHandle) {
       FileHandle destination = 0;
       p.CreateDestinationFile("dst", 0644, destination);
       char byte = 0;
       std::uint32_t done = 0;
       return p.ReadFilePart(destination, &byte, 1, done);
     }},
    {"a call after the process ended",
     [](FakePlatform& p, FileHandle) {
       p.EndProcess(0);
       return p.FileExistsAsFile("src");
     },
     false},
};

TEST(FakePlatformMisuse, AnswersAsAFailureAndFailsTheTest) {
  for (const MisuseCase& c : MisuseCases) {
    bool answered = true;
    bool threw = false;
    EXPECT_NONFATAL_FAILURE(
        {
          FakePlatform platform;
          platform.files["src"] = FileHolding("payload");
          SourceFile source;
          ASSERT_TRUE(platform.OpenSourceFile("src", source));
          try {
            answered = c.misuse(platform, source.handle);
          } catch (...) {
            threw = true;
          }
        },
        "used wrongly");
    EXPECT_FALSE(threw) << c.what;
    if (c.answers_failure) {
      EXPECT_FALSE(answered) << c.what;
    }
  }
}

}  // namespace
}  // namespace copylaunch::test_support
