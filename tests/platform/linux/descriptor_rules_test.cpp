// SPDX-License-Identifier: MIT
// Reading getdents64's answers on /proc/self/fd, table-tested on every host.
#include "platform/linux/descriptor_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace copylaunch::linux_platform {
namespace {

using Answer = std::vector<unsigned char>;

// The entries as the kernel lays them out: each padded to 8 bytes.
Answer Entries(const std::vector<std::string>& names) {
  Answer answer;
  for (const std::string& name : names) {
    const std::size_t start = answer.size();
    // The name starts at byte 19, after the 8-byte inode, 8-byte offset, 2-byte length and 1-byte
    // type. With its zero byte the entry rounds up to a multiple of 8: "3" needs 21 bytes and
    // takes 24, "19999" needs 25 and takes 32.
    const std::size_t length = (19 + name.size() + 1 + 7) / 8 * 8;
    // The new bytes are zero, which gives the name its terminator and padding. Growing may move
    // the storage, so the writes below take data() afresh.
    answer.resize(start + length, 0);
    const auto record = static_cast<std::uint16_t>(length);
    std::memcpy(answer.data() + start + 16, &record, sizeof record);
    answer[start + 18] = 4;  // DT_DIR or DT_LNK alike: the type is not read
    std::memcpy(answer.data() + start + 19, name.data(), name.size());
  }
  return answer;
}

// Overwrites only the length field of the entry that starts at entry_at. After a one-digit first
// name the second entry starts at 24.
void SetLength(Answer& answer, std::size_t entry_at, std::uint16_t length) {
  std::memcpy(answer.data() + entry_at + 16, &length, sizeof length);
}

struct ListingCase {
  const char* name;
  std::vector<std::string> names;
  // Damages the built bytes before they are read; the cases rely on the offsets Entries gives.
  std::function<void(Answer&)> spoil;
  // Expected in reading order, including those read before a malformed entry ends the listing.
  std::vector<int> descriptors;
  bool malformed;
};

TEST(DirectoryEntriesTest, ReadsEachDescriptorAndStopsAtAnEntryThatDoesNotFit) {
  const auto none = [](Answer&) {};
  const ListingCase cases[] = {
      {"a listing as the kernel gives it",
       {".", "..", "0", "1", "2", "3", "17", "19999"},
       none,
       {0, 1, 2, 3, 17, 19999},
       false},
      {"an empty answer", {}, none, {}, false},
      {"only the directory's own entries", {".", ".."}, none, {}, false},
      {"names that are not descriptors are skipped",
       {"abc", "-1", "007", "2147483648", "", "4"},
       none,
       {4},
       false},
      {"the largest descriptor an int holds",
       {"2147483647"},
       none,
       {2147483647},
       false},
      {"an entry longer than what is left",
       {"3", "4", "5"},
       [](Answer& answer) { SetLength(answer, 24, 200); },
       {3},
       true},
      {"an entry whose length is zero does not stall the reading",
       {"3", "4"},
       [](Answer& answer) { SetLength(answer, 24, 0); },
       {3},
       true},
      {"an entry too short to hold a name",
       {"3", "4"},
       [](Answer& answer) { SetLength(answer, 24, 19); },
       {3},
       true},
      {"a header cut short at the end",
       {"3", "4"},
       [](Answer& answer) { answer.resize(24 + 10); },
       {3},
       true},
      {"a name without its zero byte",
       {"3", "4"},
       [](Answer& answer) {
         // Fills bytes 43 to 47, the second name with its terminator and padding. The length field
         // still says 24, so only the missing zero byte is wrong.
         for (std::size_t at = 24 + 19; at < answer.size(); ++at) {
           answer[at] = '7';
         }
       },
       {3},
       true},
  };
  for (const ListingCase& c : cases) {
    Answer answer = Entries(c.names);
    c.spoil(answer);
    // Built after the spoiling, which may shorten the answer. An empty answer gives size 0 and
    // perhaps a null pointer.
    DirectoryEntries entries(answer.data(), answer.size());
    std::vector<int> found;
    int descriptor = -1;
    while (entries.NextDescriptor(descriptor)) found.push_back(descriptor);
    EXPECT_EQ(found, c.descriptors) << c.name;
    // Asked only after the loop, since a bad entry is met only once the reading reaches it.
    EXPECT_EQ(entries.Malformed(), c.malformed) << c.name;
    // Once at the end, the reading stays there.
    EXPECT_FALSE(entries.NextDescriptor(descriptor)) << c.name;
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
