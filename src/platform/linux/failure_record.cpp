// SPDX-License-Identifier: MIT
// The latest failure's cause, in buffers of fixed size.
#include "platform/linux/failure_record.h"

#include <limits.h>
#include <string.h>

#include <cstdio>
#include <mutex>

namespace copylaunch::linux_platform {
namespace {

enum class PathFrom { Given, Source, Destination };

struct Record {
  std::mutex lock;
  bool held = false;
  std::uint64_t count = 0;
  PathFrom from = PathFrom::Given;
  char action[64] = {};
  char path[PATH_MAX] = {};
  char reason[512] = {};
};

Record& TheRecord() {
  static Record record;
  return record;
}

void Copy(char* into, std::size_t size, const char* text) {
  (void)std::snprintf(into, size, "%s", text);
}

void Store(const char* action, PathFrom from, const char* path,
           const char* reason) {
  Record& record = TheRecord();
  const std::lock_guard<std::mutex> held(record.lock);
  record.held = true;
  ++record.count;
  record.from = from;
  Copy(record.action, sizeof record.action, action);
  Copy(record.path, sizeof record.path, path);
  Copy(record.reason, sizeof record.reason, reason);
}

// errno's words, without the C library's buffer for unknown values.
void StoreError(const char* action, PathFrom from, const char* path,
                int error) {
  char words[256];
  Store(action, from, path, strerror_r(error, words, sizeof words));
}

PathFrom FromFile(CopiedFile file) {
  return file == CopiedFile::Source ? PathFrom::Source : PathFrom::Destination;
}

}  // namespace

void RecordFailure(const char* action, const std::string& path, int error) {
  StoreError(action, PathFrom::Given, path.c_str(), error);
}

void RecordFailure(const char* action, const std::string& path,
                   const char* reason) {
  Store(action, PathFrom::Given, path.c_str(), reason);
}

void RecordFailure(const char* action, CopiedFile file, int error) {
  StoreError(action, FromFile(file), "", error);
}

void RecordFailure(const char* action, CopiedFile file, const char* reason) {
  Store(action, FromFile(file), "", reason);
}

std::uint64_t CountOfRecordedFailures() {
  Record& record = TheRecord();
  const std::lock_guard<std::mutex> held(record.lock);
  return record.count;
}

FailureCause TakeRecordedFailure(const std::string& source,
                                 const std::string& destination) {
  Record& record = TheRecord();
  const std::lock_guard<std::mutex> held(record.lock);
  if (!record.held) return {};
  record.held = false;
  FailureCause cause{record.action, record.path, record.reason};
  if (record.from == PathFrom::Source) cause.path = source;
  if (record.from == PathFrom::Destination) cause.path = destination;
  return cause;
}

}  // namespace copylaunch::linux_platform
