// SPDX-License-Identifier: MIT
// The rules of the Linux destination: the hidden names it is written under
// before it takes its path, how a run tells a dead run's file from a live
// one's, and where it is flushed. Pure rules:
// no system header, built and tested on every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/file_system_rules.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The hidden name drawn from the given bits: ".copylaunch-" and twelve
// lower-case hexadecimal digits.
std::string HiddenName(std::uint64_t bits);

// How many hidden names a destination's name gives. A run looks at these
// alone, never listing the directory, so its cost does not grow with the
// directory; past them it draws names at random.
inline constexpr int HiddenNameSlots = 4;

// The hidden name of the given slot (0 to HiddenNameSlots - 1) for a
// destination of the given name: drawn from the name, so that the runs onto
// one path meet at the same few names.
std::string HiddenNameFor(std::string_view destination_name, int slot);

// How long a hidden file stays unchanged before a run that cannot see every
// writer's lock takes it for one a dead run left. A live run's writes keep
// its file's time fresh.
inline constexpr std::int64_t DeadRunUnchangedSeconds = std::int64_t{60} * 60;

// What a run knows of a hidden file in the destination's directory.
struct HiddenFileFacts {
  // This machine's kernel finds no lock on it.
  bool lock_free = false;
  // Every machine that may write the file system takes its locks where this
  // one sees them (a local file system; not a share).
  bool locks_seen_by_every_writer = false;
  // How long ago it last changed, by the file system's clock: the time of
  // the run's own new file less the file's.
  std::int64_t unchanged_seconds = 0;
};

// True when the file is provably a dead run's: no lock holds it and, where
// a lock elsewhere would not show, it has not changed for long enough.
bool IsDeadRunFile(const HiddenFileFacts& facts);

// Whether a file written there must be flushed to survive a power cut: not
// where the file lives in memory and goes with the power anyway.
bool KeepsFilesAcrossPowerCuts(FileSystemKind kind);

// What the clearing found of the entry at the destination's path and of its
// folder, for the copy's rename to replace the entry whole.
struct ReplacementFacts {
  bool gone = false;         // no entry at the path
  bool looked_at = false;    // the entry and its folder could be examined
  bool directory = false;    // the entry is a directory
  bool read_only = false;    // the file system or its mount takes no writes
  bool mount_point = false;  // something is mounted on the entry
  // The entry, or its folder, is immutable or append-only.
  bool unchangeable = false;
  // The caller may not write in the folder, or it is sticky and the entry
  // is another user's that the caller may not replace.
  bool folder_refuses = false;
};

// Cleared when the rename may replace the entry, or no entry stands there.
// Final where no wait changes the refusal: a read-only file system, a mount
// point, an unchangeable entry. Refused otherwise, to be tried again: rights
// may be given, a directory may go.
RemovalAnswer ReplacementAnswer(const ReplacementFacts& facts);

// Why the answer above is not Cleared, in words for the cause line; empty
// where it is Cleared, or where the entry could not be examined (the system's
// own error says it then).
std::string_view ReplacementRefusal(const ReplacementFacts& facts);

}  // namespace copylaunch::linux_platform
