// SPDX-License-Identifier: MIT
#include "platform/windows/call_rules.h"

#include <limits>

namespace copylaunch::windows_platform {

bool ConsoleCountsWholeWrite(std::uint32_t output_code_page) {
  switch (output_code_page) {
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 65000:
    case 65001:
      return true;
    default:
      return false;
  }
}

bool ShellAcceptedRequest(std::uintptr_t result) {
  constexpr std::uintptr_t HighestRefusal = 32;
  return result > HighestRefusal;
}

bool MeasureByFilePointer(const FilePointerMove& move,
                          const LastErrorReader& last_error,
                          std::int64_t& length) {
  const auto moved = [&](std::uint32_t origin, std::uint64_t& position) {
    std::int32_t high = 0;
    const std::uint32_t low = move(origin, high);
    // The low part alone is ambiguous, so the last-error code decides; the mover must clear it
    // before each call, as MeasureFileLength does, or an old error would fail a valid move.
    if (low == InvalidSetFilePointer && last_error() != 0) return false;
    // Going through uint32 first keeps a negative high part from sign-extending; high 1 and low 5
    // give 4294967301.
    position = static_cast<std::uint64_t>(static_cast<std::uint32_t>(high))
                   << 32 |
               low;
    return true;
  };
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The last move puts the file pointer back at byte 0, so that reading starts there after
  // measuring.
  if (!moved(FileBegin, start) || !moved(FileEnd, end) ||
      !moved(FileBegin, start)) {
    return false;
  }
  // A high part with its top bit set would turn negative in the cast below; length stays untouched
  // on every failure.
  if (end >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  length = static_cast<std::int64_t>(end);
  return true;
}

bool FailureFoundNoEntry(const LastErrorReader& last_error) {
  const std::uint32_t error = last_error();
  return error == ErrorFileNotFound || error == ErrorPathNotFound;
}

bool DeletionLeftNoFile(std::int32_t returned, const AttributesLook& look_again,
                        const LastErrorReader& last_error) {
  if (returned == 0) return FailureFoundNoEntry(last_error);
  return look_again() == InvalidFileAttributes &&
         FailureFoundNoEntry(last_error);
}

bool IsDiskFileType(std::uint32_t file_type) {
  return (file_type & ~FileTypeRemote) == FileTypeDisk;
}

}  // namespace copylaunch::windows_platform
