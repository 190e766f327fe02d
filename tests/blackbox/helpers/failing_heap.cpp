// SPDX-License-Identifier: MIT
// Linked into a test copy of the tool with --wrap for malloc, calloc, realloc
// and main: counts every heap allocation made once main is entered, the
// C++ runtime's included, and fails the one whose number
// COPYLAUNCH_FAIL_ALLOCATION names and as many after it as
// COPYLAUNCH_FAIL_COUNT says (1 when unset), so that the allocation for the
// exception that reports the first failure can fail too. Allocations before
// main (the C runtime's copy of the arguments) are counted apart. With
// COPYLAUNCH_ALLOCATION_LOG set, each allocation appends a line to that file:
// "before main", "made", or "failed". Only kernel32 is used here, so nothing in
// this file allocates.
#include <windows.h>

#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
int __real_main(int argc, char** argv);
}

namespace {

bool in_main = false;
bool set_up = false;
long made_in_main = 0;
long fail_at = 0;
long fail_count = 1;
HANDLE log_file = INVALID_HANDLE_VALUE;

long NumberFrom(const char* name, long otherwise) {
  char text[32];
  const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
  if (length == 0 || length >= sizeof text) return otherwise;
  long number = 0;
  for (DWORD i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

void SetUp() {
  set_up = true;
  fail_at = NumberFrom("COPYLAUNCH_FAIL_ALLOCATION", 0);
  fail_count = NumberFrom("COPYLAUNCH_FAIL_COUNT", 1);
  char text[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableA("COPYLAUNCH_ALLOCATION_LOG", text, sizeof text);
  if (length > 0 && length < sizeof text) {
    log_file = CreateFileA(text, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
}

void Note(const char* line) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log_file, line, lstrlenA(line), &written, nullptr);
}

// True when this allocation is to fail.
bool Fails() {
  if (!set_up) SetUp();
  if (!in_main) {
    Note("before main\n");
    return false;
  }
  ++made_in_main;
  const bool fails = fail_at > 0 && made_in_main >= fail_at &&
                     made_in_main < fail_at + fail_count;
  Note(fails ? "failed\n" : "made\n");
  return fails;
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  return Fails() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  return Fails() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, std::size_t size) {
  return Fails() ? nullptr : __real_realloc(block, size);
}

int __wrap_main(int argc, char** argv) {
  in_main = true;
  return __real_main(argc, argv);
}

}  // extern "C"
