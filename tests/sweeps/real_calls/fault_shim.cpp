// SPDX-License-Identifier: MIT
// Stands in for kernel32, msvcrt and shell32 in a test copy of the tool whose
// import directory names this DLL. The calls that can fail come here; every
// other import is forwarded to its DLL by the export table (clshim.def). A
// call that comes here is counted per name, logged with its result and its
// first three arguments, and passed on, except for the Nth one of the name in
// CLSHIM_FAIL, which fails as the real call fails:
//   CLSHIM_FAIL=Name  CLSHIM_AT=N  CLSHIM_TIMES=K (that many in a row, 1)
//   CLSHIM_HOW=error0 .. error3 | short | nothing  CLSHIM_LOG=file
// The first call of the name in CLSHIM_PAUSE makes the file CLSHIM_PAUSED and
// waits until the file CLSHIM_RESUME exists before it is passed on, so that a
// test can act on the files while the tool stands just before that call.
// Built without the C runtime, so that nothing here runs through msvcrt.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the two below build on it.
#include <errno.h>
#include <shellapi.h>

namespace {

using Word = UINT_PTR;
using RealCall = Word(WINAPI*)(Word, Word, Word, Word, Word, Word, Word, Word,
                               Word, Word, Word, Word);

// kClose: the handle is released all the same, as CloseHandle does when
// it reports a failure.
enum class Kind { kWin32, kCrt, kRead, kWrite, kClose };

struct Failing {
  const char* name;
  const char* dll;
  Kind kind;
  Word failed;      // what the failed call returns
  DWORD errors[4];  // GetLastError or errno after it; 0: none
  RealCall real;
  LONG calls;
};

constexpr Word kMinus1 = static_cast<Word>(-1);
constexpr Word k32Minus1 = 0xFFFFFFFFu;

// The calls of the three DLLs that can fail, each with what it returns when it
// does and the errors Windows gives most often for it.
Failing table[] = {
#define FAILING(name, dll, kind, failed, ...) \
  {#name, dll, kind, failed, {__VA_ARGS__}, nullptr, 0},
#include "fault_shim_calls.h"
#undef FAILING
};

constexpr int kTableSize = sizeof(table) / sizeof(table[0]);
int fail_index = -1;
LONG fail_at = 0;
LONG fail_times = 1;
enum class How { kError, kShort, kNothing } how = How::kError;
int error_index = 0;  // which of the call's errors, with How::kError
const char* const kErrorWays[] = {"error0", "error1", "error2", "error3"};
HANDLE log_file = INVALID_HANDLE_VALUE;
int pause_index = -1;
LONG paused = 0;
char paused_file[512];
char resume_file[512];

bool Same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

long Number(const char* text) {
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + (*text - '0');
  return value;
}

// True when the variable is set and fits, with its value in `into`.
bool Setting(const char* name, char* into, DWORD size) {
  return GetEnvironmentVariableA(name, into, size) - 1 < size - 1;
}

void ReadSettings() {
  char text[512];
  if (GetEnvironmentVariableA("CLSHIM_LOG", text, sizeof text) - 1 <
      sizeof text - 1) {
    log_file =
        CreateFileA(text, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (GetEnvironmentVariableA("CLSHIM_FAIL", text, sizeof text) - 1 <
      sizeof text - 1) {
    for (int i = 0; i < kTableSize; ++i) {
      if (Same(table[i].name, text)) fail_index = i;
    }
  }
  if (Setting("CLSHIM_PAUSE", text, sizeof text) &&
      Setting("CLSHIM_PAUSED", paused_file, sizeof paused_file) &&
      Setting("CLSHIM_RESUME", resume_file, sizeof resume_file)) {
    for (int i = 0; i < kTableSize; ++i) {
      if (Same(table[i].name, text)) pause_index = i;
    }
  }
  if (GetEnvironmentVariableA("CLSHIM_AT", text, sizeof text) - 1 <
      sizeof text - 1) {
    fail_at = Number(text);
  }
  if (GetEnvironmentVariableA("CLSHIM_TIMES", text, sizeof text) - 1 <
      sizeof text - 1) {
    fail_times = Number(text);
  }
  if (GetEnvironmentVariableA("CLSHIM_HOW", text, sizeof text) - 1 <
      sizeof text - 1) {
    for (int i = 0; i < 4; ++i) {
      if (Same(text, kErrorWays[i])) error_index = i;
    }
    if (Same(text, "short")) how = How::kShort;
    if (Same(text, "nothing")) how = How::kNothing;
  }
}

int PutHex(char* line, int length, Word value) {
  line[length++] = ' ';
  for (int shift = 60; shift >= 0; shift -= 4) {
    line[length++] = "0123456789abcdef"[(value >> shift) & 15];
  }
  return length;
}

void Log(const Failing& entry, Word result, Word first, Word second, Word third,
         bool failed) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  char line[160];
  int length = 0;
  for (const char* c = entry.name; *c != 0 && length < 60; ++c)
    line[length++] = *c;
  length = PutHex(line, length, result);
  length = PutHex(line, length, first);
  length = PutHex(line, length, second);
  length = PutHex(line, length, third);
  if (failed) {
    const char* mark = " failed";
    while (*mark != 0) line[length++] = *mark++;
  }
  line[length++] = '\n';
  DWORD written = 0;
  WriteFile(log_file, line, static_cast<DWORD>(length), &written, nullptr);
}

RealCall Resolve(Failing& entry) {
  if (entry.real == nullptr) {
    HMODULE module = LoadLibraryA(entry.dll);
    entry.real = reinterpret_cast<RealCall>(
        reinterpret_cast<void*>(GetProcAddress(module, entry.name)));
  }
  return entry.real;
}

void SetError(const Failing& entry, DWORD error) {
  if (error == 0) return;
  if (entry.kind == Kind::kCrt) {
    using ErrnoCall = int*(__cdecl*)();
    const auto errno_of = reinterpret_cast<ErrnoCall>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryA("msvcrt.dll"), "_errno")));
    *errno_of() = static_cast<int>(error);
  } else {
    SetLastError(error);
  }
}

void Pause() {
  const HANDLE made =
      CreateFileA(paused_file, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
  while (GetFileAttributesA(resume_file) == INVALID_FILE_ATTRIBUTES) {
    Sleep(10);
  }
}

Word Call(int index, Word a, Word b, Word c, Word d, Word e, Word f, Word g,
          Word h, Word i, Word j, Word k, Word l) {
  Failing& entry = table[index];
  const RealCall real = Resolve(entry);
  if (index == pause_index && InterlockedExchange(&paused, 1) == 0) {
    const DWORD error = GetLastError();
    Pause();
    SetLastError(error);
  }
  const LONG number = InterlockedIncrement(&entry.calls);
  const bool fail =
      index == fail_index && number >= fail_at && number < fail_at + fail_times;
  Word result = 0;
  if (!fail) {
    result = real(a, b, c, d, e, f, g, h, i, j, k, l);
    const DWORD error = GetLastError();
    Log(entry, result, a, b, c, false);
    SetLastError(error);
    return result;
  }
  const bool moves = entry.kind == Kind::kRead || entry.kind == Kind::kWrite;
  if (moves && how == How::kShort && c > 0) {
    // ReadFile and WriteFile: one byte fewer than asked, as a full disk or a
    // file cut short by another process gives.
    result = real(a, b, c - 1, d, e, f, g, h, i, j, k, l);
  } else if (moves && (how == How::kShort || how == How::kNothing) && d != 0) {
    *reinterpret_cast<DWORD*>(d) = 0;
    result = TRUE;
  } else {
    if (entry.kind == Kind::kClose) real(a, b, c, d, e, f, g, h, i, j, k, l);
    result = entry.failed;
    SetError(entry,
             entry.errors[entry.errors[error_index] != 0 ? error_index : 0]);
  }
  const DWORD error = GetLastError();
  Log(entry, result, a, b, c, true);
  SetLastError(error);
  return result;
}

}  // namespace

extern "C" {
#define FAILING(name, dll, kind, failed, ...)                               \
  Word WINAPI Shim_##name(Word a, Word b, Word c, Word d, Word e, Word f,   \
                          Word g, Word h, Word i, Word j, Word k, Word l) { \
    return Call(__COUNTER__, a, b, c, d, e, f, g, h, i, j, k, l);           \
  }
#include "fault_shim_calls.h"
#undef FAILING

BOOL WINAPI ShimEntry(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) ReadSettings();
  return TRUE;
}
}
