// SPDX-License-Identifier: MIT
#include "platform/windows/call_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace copylaunch::windows_platform {
namespace {

// Checks the decisions taken around Windows calls without making those calls: the rules receive
// plain numbers, or callables that answer from a table. The callables also count how often they
// are asked, so the tests fix when a further call is made and when the last error is read, not
// only the result. The file pointer rule runs as a parameterized test over scripted moves, while
// the other rules loop over a table inside one test body.
TEST(ConsoleCountsWholeWrite, OnlyTheUnicodeOutputCodePages) {
  for (const std::uint32_t code_page :
       {1200u, 1201u, 12000u, 12001u, 65000u, 65001u}) {
    EXPECT_TRUE(ConsoleCountsWholeWrite(code_page)) << code_page;
  }
  // 1202, 12002 and 65002 lie right after accepted numbers, so a rule written as a loose range
  // instead of exact values would fail here.
  for (const std::uint32_t code_page :
       {0u, 437u, 850u, 932u, 1252u, 1202u, 12002u, 65002u}) {
    EXPECT_FALSE(ConsoleCountsWholeWrite(code_page)) << code_page;
  }
}

TEST(ShellAcceptedRequest, OnlyResultsAbove32) {
  // 32 and 33 sit on either side of the limit. The last row is the largest uintptr_t, which a
  // signed comparison would take for -1 and refuse.
  const struct {
    std::uintptr_t result;
    bool accepted;
  } cases[] = {{0, false},
               {2, false},
               {31, false},
               {32, false},
               {33, true},
               {42, true},
               {~std::uintptr_t{0}, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShellAcceptedRequest(c.result), c.accepted) << c.result;
  }
}

// SetFilePointer as a script of answers, one per move.
struct Move {
  std::uint32_t low;
  std::int32_t high;
  std::uint32_t error;  // what GetLastError would answer after it
};

// Both functions it hands out capture this, so the script must outlive them and must not be moved
// or copied while they are in use.
struct FilePointerScript {
  std::vector<Move> answers;
  std::vector<std::uint32_t> origins;
  int errors_read = 0;
  std::uint32_t last_error = 0;

  FilePointerMove MoveFunction() {
    return [this](std::uint32_t origin, std::int32_t& high) {
      // The number of moves recorded so far picks the answer, so the origin is pushed only after
      // this lookup. A move beyond the scripted ones makes at() throw.
      const Move& move = answers.at(origins.size());
      origins.push_back(origin);
      high = move.high;
      last_error = move.error;
      return move.low;
    };
  }
  LastErrorReader ErrorFunction() {
    return [this] {
      // Counted because reading the last error at the wrong time is itself a failure, even when
      // the result comes out right.
      ++errors_read;
      return last_error;
    };
  }
};

constexpr std::uint32_t Invalid = InvalidSetFilePointer;
constexpr std::uint32_t InvalidParameter = 87;

// length is compared only when measured is true. moves also shows that nothing follows a failed
// move: EndMoveFails stops at 2.
struct MeasureCase {
  const char* name;
  std::vector<Move> answers;
  bool measured;
  std::int64_t length;
  std::size_t moves;
  int errors_read;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const MeasureCase& test, std::ostream* out) { *out << test.name; }

class MeasureByFilePointerTest : public ::testing::TestWithParam<MeasureCase> {
};

TEST_P(MeasureByFilePointerTest, ReadsTheEndsPositionAndTellsFailures) {
  const MeasureCase& test = GetParam();
  FilePointerScript script{test.answers, {}, 0, 0};
  // No case expects -7, so a success that never wrote the length shows.
  std::int64_t length = -7;

  EXPECT_EQ(MeasureByFilePointer(script.MoveFunction(), script.ErrorFunction(),
                                 length),
            test.measured);

  if (test.measured) {
    EXPECT_EQ(length, test.length);
  }
  // Must stop the test on a mismatch, because the loop below indexes order, which has only three
  // entries.
  ASSERT_EQ(script.origins.size(), test.moves);
  const std::vector<std::uint32_t> order = {FileBegin, FileEnd, FileBegin};
  for (std::size_t i = 0; i < script.origins.size(); ++i) {
    EXPECT_EQ(script.origins[i], order[i]) << i;
  }
  // The cases expect a read only after a low part of Invalid, the one answer that can be either a
  // position or a failure.
  EXPECT_EQ(script.errors_read, test.errors_read);
}

// Each inner triple is one move: low part, high part, last error. In HighPart the end move answers
// high 2 and low 0xFFFFFFFF, so the length is 2 * 2^32 + 0xFFFFFFFF = 0x2FFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Moves, MeasureByFilePointerTest,
    ::testing::Values(
        MeasureCase{"Empty", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true, 0, 3, 0},
        MeasureCase{"Small", {{0, 0, 0}, {5, 0, 0}, {0, 0, 0}}, true, 5, 3, 0},
        // A low part equal to INVALID_SET_FILE_POINTER with no error set is a
        // position like any other.
        MeasureCase{"LowPartAllOnes",
                    {{0, 0, 0}, {Invalid, 0, 0}, {0, 0, 0}},
                    true,
                    0xFFFFFFFFll,
                    3,
                    1},
        MeasureCase{"HighPart",
                    {{0, 0, 0}, {Invalid, 2, 0}, {0, 0, 0}},
                    true,
                    0x2FFFFFFFFll,
                    3,
                    1},
        MeasureCase{
            "FirstMoveFails", {{Invalid, 0, InvalidParameter}}, false, 0, 1, 1},
        MeasureCase{"EndMoveFails",
                    {{0, 0, 0}, {Invalid, 0, InvalidParameter}},
                    false,
                    0,
                    2,
                    1},
        MeasureCase{"BackToStartFails",
                    {{0, 0, 0}, {9, 0, 0}, {Invalid, 0, InvalidParameter}},
                    false,
                    0,
                    3,
                    1},
        // Beyond what a signed 64-bit length holds.
        MeasureCase{
            "HighBitSet", {{0, 0, 0}, {0, -1, 0}, {0, 0, 0}}, false, 0, 3, 0}),
    [](const ::testing::TestParamInfo<MeasureCase>& param) {
      // Becomes part of the test's name, so case names must be unique and free of spaces.
      return std::string(param.param.name);
    });

TEST(FailureFoundNoEntry, OnlyTheFileOrAFolderOnItsPathNotFound) {
  const struct {
    std::uint32_t error;
    bool no_entry;
  } cases[] = {
      {ErrorFileNotFound, true},
      {ErrorPathNotFound, true},
      {5, false},     // ERROR_ACCESS_DENIED
      {32, false},    // ERROR_SHARING_VIOLATION
      {53, false},    // ERROR_BAD_NETPATH
      {67, false},    // ERROR_BAD_NET_NAME
      {123, false},   // ERROR_INVALID_NAME
      {1920, false},  // ERROR_CANT_ACCESS_FILE
      {0, false},
  };
  for (const auto& c : cases) {
    int errors_read = 0;
    const LastErrorReader last_error = [&] {
      ++errors_read;
      return c.error;
    };
    EXPECT_EQ(FailureFoundNoEntry(last_error), c.no_entry) << c.error;
    // Exactly one read, whatever the answer: both accepted codes must be compared against the same
    // value.
    EXPECT_EQ(errors_read, 1) << c.error;
  }
}

TEST(DeletionLeftNoFile, OnlyADeletionThatLeftNoNameOrANameNotFound) {
  constexpr std::uint32_t AccessDenied = 5;
  constexpr std::uint32_t SharingViolation = 32;
  constexpr std::uint32_t BadNetworkPath = 53;
  constexpr std::uint32_t Archive = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  constexpr std::uint32_t Directory = 0x10;
  // As the look's answer this means the look itself failed, and only the error after it tells why.
  constexpr std::uint32_t Gone = InvalidFileAttributes;
  // What the deletion answered, then what a look at the path finds after it.
  const struct {
    const char* what;
    // Nonzero means deleted, so the row with -1 catches a comparison with 1 or a test for a
    // positive value.
    std::int32_t returned;
    std::uint32_t error;  // the last error after the deletion
    std::uint32_t attributes;
    std::uint32_t error_after_look;
    bool cleared;
    // 0 for a failed deletion, which is judged by its own error. In "network path gone" a look
    // would answer ErrorFileNotFound, so a rule that looked anyway would report the file cleared.
    int looks;
    int errors_read;
  } cases[] = {
      {"deleted, the look finds no file", 1, 0, Gone, ErrorFileNotFound, true,
       1, 1},
      {"deleted, the look finds no folder", -1, 0, Gone, ErrorPathNotFound,
       true, 1, 1},
      // A holder that shares deletion keeps the file, and its name, until it
      // closes it: under Wine the name still has its attributes, under
      // Windows they are refused.
      {"deleted but pending, the name found", 1, 0, Archive, 0, false, 1, 0},
      {"deleted but pending, the look refused", 1, 0, Gone, AccessDenied, false,
       1, 1},
      {"deleted, the look fails otherwise", 1, 0, Gone, BadNetworkPath, false,
       1, 1},
      // A folder made at the name since: the file is gone, but something
      // stands there; the next test of the path tells what.
      {"deleted, a folder there now", 1, 0, Directory, 0, false, 1, 0},
      {"file not found", 0, ErrorFileNotFound, Archive, 0, true, 0, 1},
      {"path not found", 0, ErrorPathNotFound, Archive, 0, true, 0, 1},
      {"access denied", 0, AccessDenied, Archive, 0, false, 0, 1},
      {"sharing violation", 0, SharingViolation, Archive, 0, false, 0, 1},
      {"network path gone", 0, BadNetworkPath, Gone, ErrorFileNotFound, false,
       0, 1},
      {"no error set", 0, 0, Gone, 0, false, 0, 1},
  };
  for (const auto& c : cases) {
    int looks = 0;
    int errors_read = 0;
    // Plays the one last-error value that both calls share: it holds the deletion's error until a
    // look overwrites it.
    std::uint32_t last = c.error;
    const AttributesLook look_again = [&] {
      ++looks;
      last = c.error_after_look;
      return c.attributes;
    };
    const LastErrorReader last_error = [&] {
      ++errors_read;
      return last;
    };
    EXPECT_EQ(DeletionLeftNoFile(c.returned, look_again, last_error), c.cleared)
        << c.what;
    EXPECT_EQ(looks, c.looks) << c.what;
    EXPECT_EQ(errors_read, c.errors_read) << c.what;
  }
}

TEST(IsDiskFileType, OnlyAFileOnADiskWhereverItIs) {
  // 3 and 0x11 both contain the disk bit, so testing that bit alone would accept them; only the
  // remote flag may accompany the disk type.
  const struct {
    std::uint32_t type;
    bool disk;
  } cases[] = {
      {FileTypeDisk, true},
      {FileTypeDisk | FileTypeRemote, true},
      {0, false},  // FILE_TYPE_UNKNOWN, also a failed call
      {2, false},  // FILE_TYPE_CHAR: NUL, CON, a serial port
      {3, false},  // FILE_TYPE_PIPE
      {FileTypeRemote, false},
      {2 | FileTypeRemote, false},
      {0x11, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDiskFileType(c.type), c.disk) << c.type;
  }
}

}  // namespace
}  // namespace copylaunch::windows_platform
