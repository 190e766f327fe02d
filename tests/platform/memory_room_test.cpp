// SPDX-License-Identifier: MIT
#include "platform/memory_room.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace copylaunch {
namespace {

// Checks how much memory a block may take, from the parsing of single texts up to the final yes or
// no. RoomInMeminfo and RoomUnderLimit are given texts directly, MeasureBlockRoom reads a
// pretended file system through a callback and combines such figures, and BlockFitsRoom compares a
// block with a room. Throughout, an empty optional means the room is unknown, which is a different
// answer from a room of 0 bytes. The table-driven parts share one pattern: a case struct, a
// PrintTo for its name, a fixture, one assertion and the rows.
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = KiB * 1024;
// The 64-bit type matters in the tables: 2 * GiB is 2147483648, one more than a 32-bit int can
// hold.
constexpr std::int64_t GiB = MiB * 1024;

// A virtual machine with 24 GiB and no swap, kernel 6.18.
constexpr const char* VirtualMachineMeminfo =
    R"(MemTotal:       24680664 kB
MemFree:        20057700 kB
MemAvailable:   22688024 kB
Buffers:           41668 kB
Cached:          2685336 kB
SwapCached:            0 kB
Active:           938252 kB
Inactive:        3142076 kB
Active(anon):        200 kB
Inactive(anon):  1367028 kB
Active(file):     938052 kB
Inactive(file):  1775048 kB
Unevictable:       20792 kB
Mlocked:           17172 kB
SwapTotal:             0 kB
SwapFree:              0 kB
Zswap:                 0 kB
Zswapped:              0 kB
Dirty:            379272 kB
Writeback:             0 kB
AnonPages:       1374960 kB
Mapped:           107944 kB
Shmem:             13600 kB
KReclaimable:     224992 kB
Slab:             280292 kB
SReclaimable:     224992 kB
SUnreclaim:        55300 kB
KernelStack:        4668 kB
PageTables:         6876 kB
SecPageTables:         0 kB
NFS_Unstable:          0 kB
Bounce:                0 kB
WritebackTmp:          0 kB
CommitLimit:    12340332 kB
Committed_AS:    1547436 kB
VmallocTotal:   34359738367 kB
VmallocUsed:       16716 kB
VmallocChunk:          0 kB
Percpu:             6336 kB
AnonHugePages:         0 kB
ShmemHugePages:        0 kB
ShmemPmdMapped:        0 kB
FileHugePages:    149504 kB
FilePmdMapped:         0 kB
Balloon:               0 kB
HugePages_Total:       0
HugePages_Free:        0
HugePages_Rsvd:        0
HugePages_Surp:        0
Hugepagesize:       2048 kB
Hugetlb:               0 kB
DirectMap4k:       38912 kB
DirectMap2M:     2058240 kB
DirectMap1G:    25165824 kB
)";

// A laptop with 8 GiB, 5 of them in use, and 2 GiB of its swap free.
constexpr const char* LaptopMeminfo =
    R"(MemTotal:        8025356 kB
MemFree:          612480 kB
MemAvailable:    3145728 kB
Buffers:          182244 kB
Cached:          2711920 kB
SwapCached:        48312 kB
Active:          4012816 kB
Inactive:        2604288 kB
SwapTotal:       4194300 kB
SwapFree:        2097152 kB
Dirty:              1204 kB
HugePages_Total:       0
Hugepagesize:       2048 kB
)";

// A kernel older than 3.14, which has no MemAvailable line.
constexpr const char* OldKernelMeminfo =
    R"(MemTotal:        8061260 kB
MemFree:         1533204 kB
Buffers:          278340 kB
Cached:          4125648 kB
SwapCached:        12180 kB
Active:          3860124 kB
Inactive:        2035648 kB
SwapTotal:       8388604 kB
SwapFree:        8300000 kB
)";

struct MeminfoCase {
  const char* name;
  std::string text;
  // In bytes, though the text counts in kB; empty when either figure is missing or unusable.
  std::optional<std::int64_t> room;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A failing row then shows its name instead of a dump of the struct's bytes.
void PrintTo(const MeminfoCase& test, std::ostream* out) { *out << test.name; }

class RoomInMeminfoTest : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(RoomInMeminfoTest, AddsMemAvailableAndSwapFreeOrKnowsNothing) {
  EXPECT_EQ(RoomInMeminfo(GetParam().text), GetParam().room);
}

// The room is MemAvailable plus SwapFree, each times 1024: the laptop has 3145728 + 2097152 =
// 5242880 kB, which is 5 GiB. Both lines are required, in either order, so the old kernel's text
// gives nothing although its SwapFree is readable. The large rows sit on the edge of 64 bits:
// 9007199254740992 is 2^53, and times 1024 makes 2^63, one past the maximum; one kB less fits, but
// two such figures no longer add up. The garbage row passes its length because a plain literal
// would end at its leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, RoomInMeminfoTest,
    ::testing::Values(
        MeminfoCase{"virtual_machine", VirtualMachineMeminfo, 22688024 * KiB},
        MeminfoCase{"laptop_with_swap", LaptopMeminfo, 5 * GiB},
        MeminfoCase{"old_kernel", OldKernelMeminfo, std::nullopt},
        MeminfoCase{"no_swap_line", "MemAvailable: 100 kB\n", std::nullopt},
        MeminfoCase{"no_final_line_end", "SwapFree:  1 kB\nMemAvailable:  2 kB",
                    3 * KiB},
        MeminfoCase{"tab_after_key", "MemAvailable:\t2 kB\nSwapFree:\t1 kB\n",
                    3 * KiB},
        MeminfoCase{
            "key_inside_a_longer_key",
            "XMemAvailable: 5 kB\nMemAvailableX: 6 kB\nSwapFree: 1 kB\n",
            std::nullopt},
        MeminfoCase{"other_unit", "MemAvailable: 2 MB\nSwapFree: 1 kB\n",
                    std::nullopt},
        MeminfoCase{"no_unit", "MemAvailable: 2\nSwapFree: 1 kB\n",
                    std::nullopt},
        MeminfoCase{"not_a_number", "MemAvailable: lots kB\nSwapFree: 1 kB\n",
                    std::nullopt},
        MeminfoCase{"negative", "MemAvailable: -2 kB\nSwapFree: 1 kB\n",
                    std::nullopt},
        MeminfoCase{"too_large_for_bytes",
                    "MemAvailable: 9007199254740992 kB\nSwapFree: 0 kB\n",
                    std::nullopt},
        MeminfoCase{"sum_too_large",
                    "MemAvailable: 9007199254740991 kB\n"
                    "SwapFree: 9007199254740991 kB\n",
                    std::nullopt},
        MeminfoCase{"empty", "", std::nullopt},
        MeminfoCase{"binary_garbage", std::string("\0\xff\n:kB\n\n", 7),
                    std::nullopt}));

struct LimitCase {
  const char* name;
  std::string limit;
  std::string usage;
  // May be empty, as if the stat file gave nothing; the whole usage then counts as held.
  std::string stat;
  // The stat line to subtract from the usage: rows named v1 ask for total_inactive_file, the
  // others for inactive_file.
  std::string inactive_key;
  // Bytes left under the limit, where 0 is a real answer; empty when there is no usable limit or
  // usage.
  std::optional<std::int64_t> room;
};

void PrintTo(const LimitCase& test, std::ostream* out) { *out << test.name; }

class RoomUnderLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The expected figure is limit - (usage - inactive), with both differences held at 0 or above.
// Inactive file pages count as room because the kernel can reclaim them.
TEST_P(RoomUnderLimitTest, LimitLessWhatIsHeld) {
  const LimitCase& test = GetParam();
  EXPECT_EQ(
      RoomUnderLimit(test.limit, test.usage, test.stat, test.inactive_key),
      test.room);
}

// inactive_file is 256 MiB here. The similar inactive_anon is 0, so picking that line would leave
// the full usage as held and miss the expected 1 GiB.
constexpr const char* V2Stat =
    "anon 805306368\nfile 536870912\nkernel 8388608\n"
    "active_anon 805306368\ninactive_anon 0\n"
    "active_file 268435456\ninactive_file 268435456\n";
// inactive_file comes first with only 1 MiB, and its name is the tail of total_inactive_file,
// whose value is 256 MiB. A search that took the wrong one would give 769 MiB of room instead of 1
// GiB in the hierarchy row.
constexpr const char* V1Stat =
    "cache 536870912\nrss 805306368\ninactive_file 1048576\n"
    "hierarchical_memory_limit 2147483648\n"
    "total_cache 536870912\ntotal_inactive_file 268435456\n";

// In v2_limit, 1280 MiB of usage less 256 MiB inactive is 1 GiB held, leaving 1 GiB of 2. From
// 9223372036854771712, which is 2^63 - 4096, a limit counts as none, while one byte less is still
// taken literally. Usage 4 MiB over the limit gives 0, not a negative room, and 8192 inactive
// against 4096 used gives the full 1 GiB, not more. An unreadable stat value merely counts as 0
// inactive, but an unreadable limit or usage leaves the room unknown.
INSTANTIATE_TEST_SUITE_P(
    Texts, RoomUnderLimitTest,
    ::testing::Values(
        LimitCase{"v2_limit", "2147483648\n", "1342177280\n", V2Stat,
                  "inactive_file", 2 * GiB - 1 * GiB},
        LimitCase{"v2_max", "max\n", "1342177280\n", V2Stat, "inactive_file",
                  std::nullopt},
        LimitCase{"v2_without_stat", "2147483648\n", "1342177280\n", "",
                  "inactive_file", 2 * GiB - 1280 * MiB},
        LimitCase{"v1_limit_takes_the_hierarchy_total", "2147483648\n",
                  "1342177280\n", V1Stat, "total_inactive_file", 1 * GiB},
        LimitCase{"v1_unlimited", "9223372036854771712\n", "1342177280\n",
                  V1Stat, "total_inactive_file", std::nullopt},
        LimitCase{"v1_above_unlimited", "9223372036854775807\n", "0\n", "",
                  "total_inactive_file", std::nullopt},
        LimitCase{"v1_just_below_unlimited", "9223372036854771711\n", "0\n", "",
                  "total_inactive_file", 9223372036854771711},
        LimitCase{"usage_above_limit", "1073741824\n", "1077936128\n", "",
                  "inactive_file", 0},
        LimitCase{"inactive_above_usage", "1073741824\n", "4096\n",
                  "inactive_file 8192\n", "inactive_file", 1 * GiB},
        LimitCase{"stat_value_garbage", "1073741824\n", "4096\n",
                  "inactive_file many\n", "inactive_file", 1 * GiB - 4096},
        LimitCase{"limit_garbage", "2G\n", "4096\n", "", "inactive_file",
                  std::nullopt},
        LimitCase{"limit_negative", "-1\n", "4096\n", "", "inactive_file",
                  std::nullopt},
        LimitCase{"limit_empty", "", "4096\n", "", "inactive_file",
                  std::nullopt},
        LimitCase{"usage_garbage", "1073741824\n", "max\n", "", "inactive_file",
                  std::nullopt},
        LimitCase{"limit_overflows", "99999999999999999999\n", "0\n", "",
                  "inactive_file", std::nullopt}));

// The file system as a table of paths and texts; any other path is missing.
struct FigureFiles {
  std::map<std::string, std::string> texts;
  // The reader keeps a pointer to this object, so the object must outlive it. A missing path
  // returns false and leaves text as it was.
  FigureReader Reader() const {
    return [this](const std::string& path, std::string& text) {
      const auto found = texts.find(path);
      if (found == texts.end()) return false;
      text = found->second;
      return true;
    };
  }
};

// 8388608 kB is exactly 8 GiB, so a row that has this text and expects 8 * GiB shows that no
// cgroup limit lowered the result.
constexpr const char* SmallMeminfo =
    "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\nSwapFree: 0 kB\n";

struct SystemCase {
  const char* name;
  std::map<std::string, std::string> texts;
  std::optional<std::int64_t> room;
};

void PrintTo(const SystemCase& test, std::ostream* out) { *out << test.name; }

class MeasureBlockRoomTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(MeasureBlockRoomTest, TakesTheSmallestRoomThatCanBeRead) {
  const FigureFiles files{GetParam().texts};
  EXPECT_EQ(MeasureBlockRoom(files.Reader()), GetParam().room);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, MeasureBlockRoomTest,
    ::testing::Values(
        SystemCase{"no_proc", {}, std::nullopt},
        SystemCase{"meminfo_only", {{"/proc/meminfo", SmallMeminfo}}, 8 * GiB},
        SystemCase{"v2_container_with_a_limit",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "0::/\n"},
                    {"/sys/fs/cgroup/memory.max", "2147483648\n"},
                    {"/sys/fs/cgroup/memory.current", "1342177280\n"},
                    {"/sys/fs/cgroup/memory.stat", V2Stat}},
                   1 * GiB},
        SystemCase{"v2_limit_above_memory",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "0::/\n"},
                    {"/sys/fs/cgroup/memory.max", "17179869184\n"},
                    {"/sys/fs/cgroup/memory.current", "0\n"}},
                   8 * GiB},
        SystemCase{
            "v2_without_limit",
            {{"/proc/meminfo", SmallMeminfo},
             {"/proc/self/cgroup", "0::/user.slice/session-2.scope\n"},
             {"/sys/fs/cgroup/user.slice/session-2.scope/memory.max", "max\n"},
             {"/sys/fs/cgroup/user.slice/session-2.scope/"
              "memory.current",
              "104857600\n"},
             {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
             {"/sys/fs/cgroup/user.slice/memory.current", "2147483648\n"}},
            8 * GiB},
        SystemCase{
            "v2_limit_on_a_cgroup_above",
            {{"/proc/meminfo", SmallMeminfo},
             {"/proc/self/cgroup", "0::/system.slice/build.service/job\n"},
             {"/sys/fs/cgroup/system.slice/build.service/job/memory.max",
              "max\n"},
             {"/sys/fs/cgroup/system.slice/build.service/job/"
              "memory.current",
              "104857600\n"},
             {"/sys/fs/cgroup/system.slice/build.service/memory.max",
              "536870912\n"},
             {"/sys/fs/cgroup/system.slice/build.service/"
              "memory.current",
              "209715200\n"},
             {"/sys/fs/cgroup/system.slice/memory.max", "max\n"},
             {"/sys/fs/cgroup/system.slice/memory.current", "4294967296\n"}},
            312 * MiB},
        SystemCase{"v2_usage_unreadable",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "0::/\n"},
                    {"/sys/fs/cgroup/memory.max", "1073741824\n"}},
                   8 * GiB},
        SystemCase{"v2_limit_garbage",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "0::/\n"},
                    {"/sys/fs/cgroup/memory.max", "\x01\x02"},
                    {"/sys/fs/cgroup/memory.current", "0\n"}},
                   8 * GiB},
        SystemCase{
            "v1_hybrid_unlimited",
            {{"/proc/meminfo", SmallMeminfo},
             {"/proc/self/cgroup",
              "9:name=systemd:/\n8:pids:/\n4:memory:/process_api/"
              "73720ed4\n3:cpuset:/\n0::/\n"},
             {"/sys/fs/cgroup/memory/process_api/73720ed4/"
              "memory.limit_in_bytes",
              "9223372036854771712\n"},
             {"/sys/fs/cgroup/memory/process_api/73720ed4/"
              "memory.usage_in_bytes",
              "4894720\n"},
             {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
              "9223372036854771712\n"},
             {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "3441971200\n"}},
            8 * GiB},
        SystemCase{
            "v1_docker_limit_seen_at_the_mount_root",
            {{"/proc/meminfo", SmallMeminfo},
             {"/proc/self/cgroup",
              "12:cpu,cpuacct:/docker/4f1c\n"
              "11:memory:/docker/4f1c\n"},
             {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n"},
             {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "805306368\n"},
             {"/sys/fs/cgroup/memory/memory.stat", V1Stat}},
            512 * MiB},
        SystemCase{
            "v1_and_v2_the_smaller",
            {{"/proc/meminfo", SmallMeminfo},
             {"/proc/self/cgroup", "4:memory:/a\n0::/b\n"},
             {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "3221225472\n"},
             {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "0\n"},
             {"/sys/fs/cgroup/b/memory.max", "4294967296\n"},
             {"/sys/fs/cgroup/b/memory.current", "0\n"}},
            3 * GiB},
        SystemCase{"limit_without_meminfo",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/sys/fs/cgroup/memory.max", "1073741824\n"},
                    {"/sys/fs/cgroup/memory.current", "0\n"}},
                   1 * GiB},
        SystemCase{"meminfo_garbage_and_no_limit",
                   {{"/proc/meminfo", "MemAvailable: ? kB\n"},
                    {"/proc/self/cgroup", "0::/\n"}},
                   std::nullopt},
        SystemCase{"cgroup_outside_the_namespace",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "0::/../sibling\n"},
                    {"/sys/fs/cgroup/../sibling/memory.max", "4096\n"},
                    {"/sys/fs/cgroup/../sibling/memory.current", "0\n"}},
                   8 * GiB},
        SystemCase{"cgroup_text_garbage",
                   {{"/proc/meminfo", SmallMeminfo},
                    {"/proc/self/cgroup", "memory\n::\n0:\n4:memory:\n"},
                    {"/sys/fs/cgroup/memory.max", "4096\n"},
                    {"/sys/fs/cgroup/memory.current", "0\n"},
                    {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "4096\n"},
                    {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "0\n"}},
                   8 * GiB}));

TEST(BlockFitsRoom, RefusesOnlyAKnownRoomTooSmallForTheBlockAndItsMargin) {
  const std::int64_t capacity = 1 * GiB;
  // The smallest room that is enough, so needed and needed - 1 test both sides of the boundary.
  // Calling BlockRoomMargin instead of writing a number lets the test follow a change of the
  // margin.
  const std::int64_t needed = capacity + BlockRoomMargin(capacity);
  // An unknown room lets the block through, so a host whose figures cannot be read is not refused.
  EXPECT_TRUE(BlockFitsRoom(capacity, std::nullopt));
  EXPECT_TRUE(BlockFitsRoom(capacity, needed));
  EXPECT_FALSE(BlockFitsRoom(capacity, needed - 1));
  // Room for the block alone is not enough, so the margin must be above 0.
  EXPECT_FALSE(BlockFitsRoom(capacity, capacity));
  EXPECT_FALSE(BlockFitsRoom(4096, 0));
  EXPECT_FALSE(BlockFitsRoom(9223372036854771712, 8 * GiB));
  // The capacity is 4095 below the largest 64-bit value and the room is that value. Adding a
  // margin of more than 4095 would overflow, and a sum wrapped to a negative number would look as
  // if it fitted; the answer must still be no.
  EXPECT_FALSE(BlockFitsRoom(std::numeric_limits<std::int64_t>::max() - 4095,
                             std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace copylaunch
