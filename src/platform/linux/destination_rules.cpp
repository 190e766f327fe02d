// SPDX-License-Identifier: MIT
#include "platform/linux/destination_rules.h"

namespace copylaunch::linux_platform {
namespace {

// HiddenName and IsHiddenName both build on these, so a change keeps them in step but leaves files
// under the old form unrecognized.
constexpr std::string_view Prefix = ".copylaunch-";
constexpr std::size_t SuffixDigits = 12;
constexpr char Digits[] = "0123456789abcdef";

}  // namespace

std::string HiddenName(std::uint64_t bits) {
  std::string name(Prefix);
  // Lowest four bits come first: bits ending in 0x1a give a name starting "a1". Bits from 48 up
  // are dropped.
  for (std::size_t i = 0; i < SuffixDigits; ++i) {
    name += Digits[(bits >> (4 * i)) & 0xF];
  }
  return name;
}

std::string HiddenNameFor(std::string_view destination_name, int slot) {
  // FNV-1a: the same bits for the same name on every run and host.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char byte : destination_name) {
    // Without the cast, a byte above 0x7F would sign-extend where char is signed, and hosts would
    // disagree on the name.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001B3ULL;
  }
  constexpr std::uint64_t NameBits = (std::uint64_t{1} << 40) - 1;
  // The slot fills bits 40 to 47, the last two digits, so slot 3 ends in "30" and slots of one
  // name never collide.
  return HiddenName((hash & NameBits) |
                    (static_cast<std::uint64_t>(slot & 0xFF) << 40));
}

bool IsDeadRunFile(const HiddenFileFacts& facts) {
  // Exactly 3600 seconds is enough; a negative age is not.
  return facts.lock_free &&
         (facts.locks_seen_by_every_writer ||
          facts.unchanged_seconds >= DeadRunUnchangedSeconds);
}

bool KeepsFilesAcrossPowerCuts(FileSystemKind kind) {
  return kind != FileSystemKind::Memory;
}

std::string_view ReplacementRefusal(const ReplacementFacts& facts) {
  if (facts.gone) return {};
  if (facts.read_only) return "its file system is read-only";
  if (facts.mount_point) return "something is mounted on it";
  if (facts.unchangeable) {
    return "it, or its folder, is immutable or append-only (lsattr shows it)";
  }
  if (!facts.looked_at) return {};
  if (facts.directory) return "it is a folder";
  if (facts.folder_refuses) {
    return "its folder does not let you replace a file in it";
  }
  return {};
}

RemovalAnswer ReplacementAnswer(const ReplacementFacts& facts) {
  if (facts.gone) return RemovalAnswer::Cleared;
  if (facts.read_only || facts.mount_point || facts.unchangeable) {
    return RemovalAnswer::Final;
  }
  if (!facts.looked_at || facts.directory || facts.folder_refuses) {
    return RemovalAnswer::Refused;
  }
  return RemovalAnswer::Cleared;
}

}  // namespace copylaunch::linux_platform
