// SPDX-License-Identifier: MIT
// The latest failure's cause, in buffers of fixed size.
#include "platform/windows/failure_record.h"

#include <cstdio>

#include "platform/windows/system.h"

namespace copylaunch::windows_platform {
namespace {

enum class PathFrom { Given, Source, Destination };

// One thread writes it: the Windows tool runs on one.
struct Record {
  bool held = false;
  PathFrom from = PathFrom::Given;
  std::uint32_t error = 0;
  char action[64] = {};
  char path[4096] = {};
  char reason[256] = {};
};

Record record;

void Copy(char* into, std::size_t size, const char* text) {
  (void)std::snprintf(into, size, "%s", text);
}

void Store(const char* action, PathFrom from, const char* path,
           std::uint32_t error, const char* reason) {
  record.held = true;
  record.from = from;
  record.error = error;
  Copy(record.action, sizeof record.action, action);
  Copy(record.path, sizeof record.path, path);
  Copy(record.reason, sizeof record.reason, reason);
}

// The system's words for the code, its line end taken off; empty where it
// has none.
std::string SystemWords(std::uint32_t error, std::uint32_t code_page) {
  wchar_t wide[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  while (length > 0 &&
         (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' ||
          wide[length - 1] == L' ' || wide[length - 1] == L'.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(error);
  char bytes[1024];
  const int count =
      WideCharToMultiByte(code_page, 0, wide, static_cast<int>(length), bytes,
                          sizeof bytes, nullptr, nullptr);
  if (count <= 0) return "error " + std::to_string(error);
  return std::string(bytes, static_cast<std::size_t>(count));
}

}  // namespace

void RecordFailure(const char* action, const std::string& path,
                   std::uint32_t error) {
  Store(action, PathFrom::Given, path.c_str(), error, "");
}

void RecordFailure(const char* action, const std::string& path,
                   const char* reason) {
  Store(action, PathFrom::Given, path.c_str(), 0, reason);
}

void RecordFailure(const char* action, CopiedFile file, std::uint32_t error) {
  Store(action,
        file == CopiedFile::Source ? PathFrom::Source : PathFrom::Destination,
        "", error, "");
}

FailureCause TakeRecordedFailure(const std::string& source,
                                 const std::string& destination,
                                 std::uint32_t code_page) {
  if (!record.held) return {};
  record.held = false;
  FailureCause cause{record.action, record.path, record.reason};
  if (record.from == PathFrom::Source) cause.path = source;
  if (record.from == PathFrom::Destination) cause.path = destination;
  if (cause.reason.empty()) cause.reason = SystemWords(record.error, code_page);
  return cause;
}

}  // namespace copylaunch::windows_platform
