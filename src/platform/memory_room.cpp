// SPDX-License-Identifier: MIT
#include "platform/memory_room.h"

#include <algorithm>
#include <limits>

namespace copylaunch {
namespace {

constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
// What cgroup v1 shows for "no limit": the largest count of bytes rounded
// down to a page.
constexpr std::int64_t UnlimitedV1 = 9223372036854771712;
constexpr std::string_view CgroupV2Root = "/sys/fs/cgroup";
constexpr std::string_view CgroupV1MemoryRoot = "/sys/fs/cgroup/memory";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

// A whole number of decimal digits that fits in 63 bits.
std::optional<std::int64_t> WholeNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const int next = digit - '0';
    if (value > (Largest - next) / 10) return std::nullopt;
    value = value * 10 + next;
  }
  return value;
}

// The limit a limit file sets; nullopt for none ("max", or the v1 value for
// none) and for a text that is no limit.
std::optional<std::int64_t> LimitIn(std::string_view limit) {
  const std::optional<std::int64_t> most = WholeNumber(Trimmed(limit));
  if (!most || *most >= UnlimitedV1) return std::nullopt;
  return most;
}

// The value after "key" at the start of a line, the rest of the line
// trimmed: "MemAvailable:   123 kB" with key "MemAvailable:" gives "123 kB".
std::optional<std::string_view> LineValue(std::string_view text,
                                          std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        (line[key.size()] == ' ' || line[key.size()] == '\t')) {
      return Trimmed(line.substr(key.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> KilobytesIn(std::string_view meminfo,
                                        std::string_view key) {
  const std::optional<std::string_view> value = LineValue(meminfo, key);
  if (!value || value->size() < 3 ||
      value->substr(value->size() - 3) != " kB") {
    return std::nullopt;
  }
  const std::optional<std::int64_t> kilobytes =
      WholeNumber(Trimmed(value->substr(0, value->size() - 3)));
  if (!kilobytes || *kilobytes > Largest / 1024) return std::nullopt;
  return *kilobytes * 1024;
}

// A cgroup outside the process's cgroup namespace shows as a path through
// "..", which names nothing under the mounted hierarchy.
bool LeavesTheMount(std::string_view path) {
  const std::string_view parent = "/..";
  for (std::size_t at = path.find(parent); at != std::string_view::npos;
       at = path.find(parent, at + 1)) {
    const std::size_t after = at + parent.size();
    if (after == path.size() || path[after] == '/') return true;
  }
  return false;
}

// The cgroup path after "hierarchy-id:controllers:" on the first line whose
// controllers pass the test; empty when there is none.
template <typename Accept>
std::string_view CgroupPath(std::string_view self_cgroup, Accept accept) {
  std::size_t start = 0;
  while (start < self_cgroup.size()) {
    std::size_t end = self_cgroup.find('\n', start);
    if (end == std::string_view::npos) end = self_cgroup.size();
    const std::string_view line = self_cgroup.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view path = line.substr(second + 1);
    if (path.empty() || path.front() != '/' || LeavesTheMount(path)) continue;
    if (accept(line.substr(0, first),
               line.substr(first + 1, second - first - 1))) {
      return path;
    }
  }
  return {};
}

bool NamesMemory(std::string_view controllers) {
  std::size_t start = 0;
  while (start <= controllers.size()) {
    std::size_t end = controllers.find(',', start);
    if (end == std::string_view::npos) end = controllers.size();
    if (controllers.substr(start, end - start) == "memory") return true;
    start = end + 1;
  }
  return false;
}

// The smallest room under the limits of the cgroup at the path and of every
// cgroup above it, up to the root of the mounted hierarchy.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): one file set
std::optional<std::int64_t> RoomUnderCgroups(const FigureReader& read,
                                             std::string_view root,
                                             std::string_view path,
                                             std::string_view limit_name,
                                             std::string_view usage_name,
                                             std::string_view inactive_key) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  std::optional<std::int64_t> room;
  std::string folder(path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (;;) {
    const std::string base = std::string(root) + folder + "/";
    std::string limit;
    std::string usage;
    std::string stat;
    // Most cgroups have no limit, and memory.stat is slow to produce.
    if (read(base + std::string(limit_name), limit) && LimitIn(limit) &&
        read(base + std::string(usage_name), usage)) {
      if (!read(base + "memory.stat", stat)) stat.clear();
      const std::optional<std::int64_t> here =
          RoomUnderLimit(limit, usage, stat, inactive_key);
      if (here) room = room ? std::min(*room, *here) : *here;
    }
    if (folder.empty()) return room;
    folder.resize(folder.rfind('/'));
  }
}

std::optional<std::int64_t> Smaller(std::optional<std::int64_t> one,
                                    std::optional<std::int64_t> other) {
  if (!one) return other;
  if (!other) return one;
  return std::min(*one, *other);
}

}  // namespace

std::int64_t BlockRoomMargin(std::int64_t capacity) {
  return BlockRoomMarginFixed + capacity / BlockRoomMarginShare;
}

std::optional<std::int64_t> RoomInMeminfo(std::string_view meminfo) {
  const std::optional<std::int64_t> available =
      KilobytesIn(meminfo, "MemAvailable:");
  const std::optional<std::int64_t> swap = KilobytesIn(meminfo, "SwapFree:");
  if (!available || !swap || *available > Largest - *swap) return std::nullopt;
  return *available + *swap;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the header's order
std::optional<std::int64_t> RoomUnderLimit(std::string_view limit,
                                           std::string_view usage,
                                           std::string_view stat,
                                           std::string_view inactive_key) {
  const std::optional<std::int64_t> most = LimitIn(limit);
  const std::optional<std::int64_t> used = WholeNumber(Trimmed(usage));
  if (!most || !used) return std::nullopt;
  std::int64_t held = *used;
  if (const std::optional<std::string_view> value =
          LineValue(stat, inactive_key)) {
    if (const std::optional<std::int64_t> inactive = WholeNumber(*value)) {
      held -= std::min(*inactive, held);
    }
  }
  return std::max<std::int64_t>(*most - held, 0);
}

std::optional<std::int64_t> MeasureBlockRoom(const FigureReader& read) {
  std::optional<std::int64_t> room;
  std::string text;
  if (read("/proc/meminfo", text)) room = RoomInMeminfo(text);
  std::string self_cgroup;
  if (!read("/proc/self/cgroup", self_cgroup)) return room;

  const std::string_view unified =
      CgroupPath(self_cgroup, [](std::string_view id, std::string_view names) {
        return id == "0" && names.empty();
      });
  if (!unified.empty()) {
    room = Smaller(room,
                   RoomUnderCgroups(read, CgroupV2Root, unified, "memory.max",
                                    "memory.current", "inactive_file"));
  }
  const std::string_view memory =
      CgroupPath(self_cgroup, [](std::string_view, std::string_view names) {
        return NamesMemory(names);
      });
  if (!memory.empty()) {
    room = Smaller(
        room, RoomUnderCgroups(read, CgroupV1MemoryRoot, memory,
                               "memory.limit_in_bytes", "memory.usage_in_bytes",
                               "total_inactive_file"));
  }
  return room;
}

bool BlockFitsRoom(std::int64_t capacity, std::optional<std::int64_t> room) {
  if (!room) return true;
  return capacity <= *room && BlockRoomMargin(capacity) <= *room - capacity;
}

}  // namespace copylaunch
