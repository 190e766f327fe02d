// SPDX-License-Identifier: MIT
// How much memory a new block can take before the system would swap heavily
// or end the process, read from the texts Linux gives in /proc and in the
// cgroup file system. Kept free of system headers, so the rules are tested
// on every host; the POSIX platform passes a reader of the real files in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace copylaunch {

// Reads the whole text of the file at the path; false when it cannot.
using FigureReader =
    std::function<bool(const std::string& path, std::string& text)>;

// Held back of the room for what the copy needs besides the block: the
// tool's own pages, the block's page tables, and the page cache of the
// source, which the room counts as free while the copy still reads it.
inline constexpr std::int64_t BlockRoomMarginFixed = std::int64_t{64} << 20;
inline constexpr std::int64_t BlockRoomMarginShare = 32;  // 1/32 of the block
std::int64_t BlockRoomMargin(std::int64_t capacity);

// MemAvailable plus SwapFree, in bytes; nullopt unless both are there as
// whole numbers of kB.
std::optional<std::int64_t> RoomInMeminfo(std::string_view meminfo);

// What a memory limit leaves: the limit less the usage, less the part of the
// usage that is inactive file cache (memory.stat's key, which the limit
// reclaims first), never below 0. nullopt for no limit ("max", or the v1
// value for none) and for texts that are not the figures.
std::optional<std::int64_t> RoomUnderLimit(std::string_view limit,
                                           std::string_view usage,
                                           std::string_view stat,
                                           std::string_view inactive_key);

// The room a block can have: the smallest of the meminfo room and the room
// under the memory limit of the process's cgroup (found from
// /proc/self/cgroup, cgroup v2 and v1) and of every cgroup above it. nullopt
// when no figure can be read, so nothing is refused on a guess.
std::optional<std::int64_t> MeasureBlockRoom(const FigureReader& read);

// True unless the room is known and the block with its margin exceeds it.
bool BlockFitsRoom(std::int64_t capacity, std::optional<std::int64_t> room);

}  // namespace copylaunch
