// SPDX-License-Identifier: MIT
// The parts of a file that the Linux copy's buffers cover, on every host.
#include "platform/linux/copy_types.h"

#include <gtest/gtest.h>

namespace copylaunch::linux_platform {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// The buffers of a file cover it exactly: each starts where the last ended,
// only the last is short, and an empty file or a buffer of no size has none.
TEST(CopyTypesTest, BuffersCoverTheFileExactly) {
  const struct {
    std::int64_t length;
    std::int64_t buffer_size;
    std::int64_t count;
    std::int64_t last_length;
  } cases[] = {
      {0, 2 * MiB, 0, 0},         {1, 4096, 1, 1},
      {4096, 4096, 1, 4096},      {4097, 4096, 2, 1},
      {5 * MiB, 2 * MiB, 3, MiB}, {6 * MiB, 2 * MiB, 3, 2 * MiB},
      {5 * MiB, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountOfBuffers(c.length, c.buffer_size), c.count) << c.length;
    std::int64_t end = 0;
    for (std::int64_t index = 0; index < c.count; ++index) {
      const FileRange range = BufferRange(index, c.buffer_size, c.length);
      EXPECT_EQ(range.offset, end) << c.length;
      EXPECT_EQ(range.length,
                index + 1 == c.count ? c.last_length : c.buffer_size)
          << c.length;
      end = range.offset + range.length;
    }
    EXPECT_EQ(end, c.count > 0 ? c.length : 0) << c.length;
  }
  EXPECT_EQ(RoundUpToPages(0), 0);
  EXPECT_EQ(RoundUpToPages(1), 4096);
  EXPECT_EQ(RoundUpToPages(4096), 4096);
  EXPECT_EQ(RoundUpToPages(4097), 8192);
}

}  // namespace
}  // namespace copylaunch::linux_platform
