// SPDX-License-Identifier: MIT
// The rules that choose how the POSIX copy moves the bytes, on every host.
#include "platform/linux/copy_rules.h"

#include <gtest/gtest.h>

namespace copylaunch::linux_platform {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;

TEST(CopyRulesTest, ChoosesTheWayByCase) {
  using Kind = FileSystemKind;
  const std::int64_t unknown = -1;
  const struct {
    const char* name;
    std::int64_t length;
    Kind source;
    bool same;
    std::int64_t cached_pages;
    int cpus;
    CopyWay way;
    bool direct;
  } cases[] = {
      {"cached, one disk", GiB, Kind::Disk, true, GiB / 4096, 8,
       CopyWay::InKernel, false},
      {"cache unknown, one disk", GiB, Kind::Disk, true, unknown, 8,
       CopyWay::InKernel, false},
      {"one tmpfs", GiB, Kind::Memory, true, 0, 8, CopyWay::Stream, false},
      {"cached, another disk", GiB, Kind::Disk, false, GiB / 4096, 8,
       CopyWay::Stream, false},
      {"not cached, one disk", GiB, Kind::Disk, true, 0, 8, CopyWay::Stream,
       true},
      {"a third cached", 300 * MiB, Kind::Disk, true, 100 * MiB / 4096, 8,
       CopyWay::Stream, true},
      {"a share", 256 * MiB, Kind::Fuse, true, unknown, 8, CopyWay::Stream,
       true},
      {"tmpfs to a disk", GiB, Kind::Memory, false, 0, 8, CopyWay::Stream,
       false},
  };
  for (const auto& c : cases) {
    CopyFacts facts;
    facts.length = c.length;
    facts.source = c.source;
    facts.same_file_system = c.same;
    facts.cached_pages = c.cached_pages;
    facts.cpus = c.cpus;
    const CopyPlan plan = PlanCopy(facts);
    EXPECT_EQ(plan.way, c.way) << c.name;
    EXPECT_EQ(plan.direct_reads, c.direct) << c.name;
  }
}

// A copy that is flushed writes past the page cache onto a disk, once it is
// longer than a few buffers; onto memory or a share it goes as unflushed.
TEST(CopyRulesTest, WritesAFlushedCopyPastTheCacheOntoADisk) {
  using Kind = FileSystemKind;
  const struct {
    const char* name;
    std::int64_t length;
    Kind source;
    Kind destination;
    bool same;
    std::int64_t cached_pages;
    bool flushed;
    CopyWay way;
    bool direct_reads;
  } cases[] = {
      {"cached, one disk", GiB, Kind::Disk, Kind::Disk, true, GiB / 4096, true,
       CopyWay::DirectWrites, false},
      {"not cached, one disk", GiB, Kind::Disk, Kind::Disk, true, 0, true,
       CopyWay::DirectWrites, true},
      {"from tmpfs", 256 * MiB, Kind::Memory, Kind::Disk, false, 0, true,
       CopyWay::DirectWrites, false},
      {"from a share", 256 * MiB, Kind::Fuse, Kind::Disk, false, -1, true,
       CopyWay::DirectWrites, true},
      {"just above 2 MiB", 2 * MiB + 1, Kind::Disk, Kind::Disk, true, 3 * MiB,
       true, CopyWay::DirectWrites, false},
      {"2 MiB", 2 * MiB, Kind::Disk, Kind::Disk, true, 2 * MiB, true,
       CopyWay::InKernel, false},
      {"onto a share", GiB, Kind::Disk, Kind::Fuse, false, GiB / 4096, true,
       CopyWay::Stream, false},
      {"onto tmpfs", GiB, Kind::Memory, Kind::Memory, true, 0, false,
       CopyWay::Stream, false},
      {"unflushed", GiB, Kind::Disk, Kind::Disk, true, GiB / 4096, false,
       CopyWay::InKernel, false},
  };
  for (const auto& c : cases) {
    CopyFacts facts;
    facts.length = c.length;
    facts.source = c.source;
    facts.destination = c.destination;
    facts.same_file_system = c.same;
    facts.cached_pages = c.cached_pages;
    facts.cpus = 1;
    facts.flushed = c.flushed;
    const CopyPlan plan = PlanCopy(facts);
    EXPECT_EQ(plan.way, c.way) << c.name;
    EXPECT_EQ(plan.direct_reads, c.direct_reads) << c.name;
    if (plan.way == CopyWay::DirectWrites) {
      // One thread a buffer, even on one processor: they wait on the disk.
      EXPECT_EQ(plan.readers, plan.buffer_count) << c.name;
      EXPECT_GE(plan.readers, 2) << c.name;
      EXPECT_LE(plan.buffer_size * plan.buffer_count, 16 * MiB) << c.name;
    }
  }
}

// Whatever the case, the ring stays within its bounds, whole pages a buffer
// (a read past the cache fills only whole pages), never more buffers than
// the file fills, and a reader only where a second buffer can be read ahead.
TEST(CopyRulesTest, KeepsTheRingWithinItsBounds) {
  const std::int64_t lengths[] = {1,       4095,        4096,     2 * MiB - 1,
                                  2 * MiB, 2 * MiB + 1, 20 * MiB, 64 * GiB};
  for (const std::int64_t length : lengths) {
    for (const int cpus : {1, 2, 64}) {
      for (const std::int64_t cached : {std::int64_t{-1}, std::int64_t{0}}) {
        CopyFacts facts;
        facts.length = length;
        facts.cpus = cpus;
        facts.cached_pages = cached;
        facts.flushed = cached == 0;
        const CopyPlan plan = PlanCopy(facts);
        const std::int64_t buffers_filled =
            CountOfBuffers(length, plan.buffer_size);
        EXPECT_GT(plan.buffer_size, 0) << length;
        EXPECT_EQ(plan.buffer_size % 4096, 0) << length;
        EXPECT_LE(plan.buffer_size * plan.buffer_count, 16 * MiB) << length;
        EXPECT_GE(plan.buffer_count, 1) << length;
        EXPECT_LE(plan.buffer_count, buffers_filled) << length;
        EXPECT_LE(plan.readers, MostBuffers) << length;
        EXPECT_LE(plan.readers, plan.buffer_count) << length;
        if (buffers_filled == 1) {
          EXPECT_EQ(plan.readers, 0) << length;
        }
      }
    }
  }
}

// An empty file moves no bytes: whatever the facts, the plan has no buffer
// and no thread, and nothing divides by its buffer's size.
TEST(CopyRulesTest, PlansNothingForAnEmptyFile) {
  for (const bool flushed : {false, true}) {
    for (const std::int64_t cached : {std::int64_t{-1}, std::int64_t{0}}) {
      CopyFacts facts;
      facts.length = 0;
      facts.cpus = 8;
      facts.cached_pages = cached;
      facts.flushed = flushed;
      facts.same_file_system = true;
      const CopyPlan plan = PlanCopy(facts);
      EXPECT_EQ(plan.buffer_size, 0);
      EXPECT_EQ(plan.buffer_count, 0);
      EXPECT_EQ(plan.readers, 0);
      EXPECT_NE(plan.way, CopyWay::DirectWrites);
    }
  }
}

// The buffers of a file cover it exactly: each starts where the last ended,
// only the last is short, and an empty file or a buffer of no size has none.
TEST(CopyRulesTest, BuffersCoverTheFileExactly) {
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
