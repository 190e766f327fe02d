// SPDX-License-Identifier: MIT
// The rules that list the ways the Linux copy tries and size them, on every
// host.
#include "platform/linux/copy_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace copylaunch::linux_platform {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// The plan's ways in order, as words: "clone extents direct kernel stream".
std::string WaysOf(const CopyPlan& plan) {
  std::string words;
  for (int i = 0; i < plan.way_count; ++i) {
    if (i > 0) words += ' ';
    switch (plan.ways[i]) {
      case CopyWay::Clone:
        words += "clone";
        break;
      case CopyWay::Extents:
        words += "extents";
        break;
      case CopyWay::DirectWrites:
        words += "direct";
        break;
      case CopyWay::InKernel:
        words += "kernel";
        break;
      case CopyWay::Stream:
        words += "stream";
        break;
    }
  }
  return words;
}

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
    const char* ways;
    bool direct;
  } cases[] = {
      {"cached, one disk", GiB, Kind::Disk, true, GiB / 4096, 8,
       "clone kernel stream", false},
      {"cache unknown, one disk", GiB, Kind::Disk, true, unknown, 8,
       "clone kernel stream", false},
      {"one tmpfs", GiB, Kind::Memory, true, 0, 8, "clone stream", false},
      {"cached, another disk", GiB, Kind::Disk, false, GiB / 4096, 8,
       "clone stream", false},
      {"not cached, one disk", GiB, Kind::Disk, true, 0, 8, "clone stream",
       true},
      {"a third cached", 300 * MiB, Kind::Disk, true, 100 * MiB / 4096, 8,
       "clone stream", true},
      {"a share", 256 * MiB, Kind::Fuse, true, unknown, 8, "clone stream",
       true},
      {"tmpfs to a disk", GiB, Kind::Memory, false, 0, 8, "clone stream",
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
    EXPECT_EQ(WaysOf(plan), c.ways) << c.name;
    EXPECT_EQ(plan.direct_reads, c.direct) << c.name;
    EXPECT_EQ(plan.writers, 0) << c.name;
  }
}

// A copy that is flushed writes past the page cache onto a disk, once it is
// longer than a few buffers; onto memory or a share it goes as unflushed. A
// disk that refuses such writes leaves the copy to the ways, and the
// readers, of the same copy unflushed.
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
    const char* ways;
    bool direct_reads;
  } cases[] = {
      {"cached, one disk", GiB, Kind::Disk, Kind::Disk, true, GiB / 4096, true,
       "clone direct kernel stream", false},
      {"not cached, one disk", GiB, Kind::Disk, Kind::Disk, true, 0, true,
       "clone direct stream", true},
      {"from tmpfs", 256 * MiB, Kind::Memory, Kind::Disk, false, 0, true,
       "clone direct stream", false},
      {"from a share", 256 * MiB, Kind::Fuse, Kind::Disk, false, -1, true,
       "clone direct stream", true},
      {"just above 2 MiB", 2 * MiB + 1, Kind::Disk, Kind::Disk, true, 3 * MiB,
       true, "clone direct kernel stream", false},
      {"2 MiB", 2 * MiB, Kind::Disk, Kind::Disk, true, 2 * MiB, true,
       "clone kernel stream", false},
      {"onto a share", GiB, Kind::Disk, Kind::Fuse, false, GiB / 4096, true,
       "clone stream", false},
      {"onto tmpfs", GiB, Kind::Memory, Kind::Memory, true, 0, false,
       "clone stream", false},
      {"unflushed", GiB, Kind::Disk, Kind::Disk, true, GiB / 4096, false,
       "clone kernel stream", false},
  };
  for (const auto& c : cases) {
    for (const int cpus : {1, 8}) {
      CopyFacts facts;
      facts.length = c.length;
      facts.source = c.source;
      facts.destination = c.destination;
      facts.same_file_system = c.same;
      facts.cached_pages = c.cached_pages;
      facts.cpus = cpus;
      facts.flushed = c.flushed;
      const CopyPlan plan = PlanCopy(facts);
      EXPECT_EQ(WaysOf(plan), c.ways) << c.name;
      EXPECT_EQ(plan.direct_reads, c.direct_reads) << c.name;
      facts.flushed = false;
      const CopyPlan unflushed = PlanCopy(facts);
      EXPECT_EQ(plan.readers, unflushed.readers) << c.name;
      if (plan.writers > 0) {
        // One thread a buffer, even on one processor: they wait on the disk.
        EXPECT_EQ(plan.writers, plan.buffer_count) << c.name;
        EXPECT_GE(plan.writers, 2) << c.name;
        EXPECT_LE(plan.buffer_size * plan.buffer_count, 16 * MiB) << c.name;
        EXPECT_EQ(plan.ways[1], CopyWay::DirectWrites) << c.name;
        EXPECT_EQ("clone " + WaysOf(plan).substr(strlen("clone direct ")),
                  WaysOf(unflushed))
            << c.name;
      } else {
        EXPECT_EQ(plan.writers, 0) << c.name;
      }
    }
  }
}

// A source mostly holes is copied by its data after the clone, which keeps
// holes too, and before every way that would write its zeros or reserve its
// whole length; the ways after it stay as for the same file written out, in
// case its file system cannot tell data from holes.
TEST(CopyRulesTest, CopiesAMostlyHoleSourceByItsData) {
  using Kind = FileSystemKind;
  const struct {
    const char* name;
    std::int64_t length;
    std::int64_t allocated;
    Kind source;
    Kind destination;
    bool flushed;
    bool by_data;
  } cases[] = {
      {"8 GiB holding a few blocks", 8 * GiB, 8192, Kind::Disk, Kind::Disk,
       true, true},
      {"all hole", GiB, 0, Kind::Disk, Kind::Disk, false, true},
      {"onto tmpfs", 8 * GiB, 8192, Kind::Disk, Kind::Memory, false, true},
      {"from tmpfs", GiB, 4096, Kind::Memory, Kind::Disk, true, true},
      {"exactly half data", 64 * MiB, 32 * MiB, Kind::Disk, Kind::Disk, true,
       true},
      {"just over half data", 64 * MiB, 32 * MiB + 4096, Kind::Disk, Kind::Disk,
       true, false},
      {"written out", GiB, GiB, Kind::Disk, Kind::Disk, true, false},
      {"room reserved past its end", 16 * MiB, 32 * MiB, Kind::Disk, Kind::Disk,
       true, false},
      {"blocks unknown", GiB, -1, Kind::Disk, Kind::Disk, true, false},
      {"holes of under a MiB", MiB + 4096, 8192, Kind::Disk, Kind::Disk, true,
       false},
      {"a share that counts no blocks", GiB, 0, Kind::Fuse, Kind::Disk, true,
       false},
  };
  for (const auto& c : cases) {
    CopyFacts facts;
    facts.length = c.length;
    facts.source = c.source;
    facts.destination = c.destination;
    facts.same_file_system = c.source == c.destination;
    facts.cached_pages = -1;
    facts.cpus = 8;
    facts.flushed = c.flushed;
    CopyFacts written_out = facts;
    facts.allocated = c.allocated;
    written_out.allocated = c.length;
    const std::string dense = WaysOf(PlanCopy(written_out));
    const CopyPlan plan = PlanCopy(facts);
    EXPECT_EQ(
        WaysOf(plan),
        c.by_data ? "clone extents " + dense.substr(strlen("clone ")) : dense)
        << c.name;
    EXPECT_EQ(MostlyHoles(facts), c.by_data) << c.name;
    // The buffers and threads stay those of the same file written out.
    const CopyPlan out = PlanCopy(written_out);
    EXPECT_EQ(plan.buffer_size, out.buffer_size) << c.name;
    EXPECT_EQ(plan.buffer_count, out.buffer_count) << c.name;
    EXPECT_EQ(plan.writers, out.writers) << c.name;
  }
  // The whole list for the first case, so the order itself is pinned.
  CopyFacts sparse;
  sparse.length = 8 * GiB;
  sparse.allocated = 8192;
  sparse.same_file_system = true;
  sparse.flushed = true;
  sparse.cpus = 8;
  EXPECT_EQ(WaysOf(PlanCopy(sparse)), "clone extents direct kernel stream");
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
        EXPECT_LE(plan.writers, plan.buffer_count) << length;
        EXPECT_EQ(plan.ways[0], CopyWay::Clone) << length;
        EXPECT_EQ(plan.ways[plan.way_count - 1], CopyWay::Stream) << length;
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
      EXPECT_EQ(plan.writers, 0);
      EXPECT_EQ(WaysOf(plan), "stream");
    }
  }
}

}  // namespace
}  // namespace copylaunch::linux_platform
