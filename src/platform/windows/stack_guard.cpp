// SPDX-License-Identifier: MIT
// The stack canary of the tool's own code. gcc's -fstack-protector-strong
// compares a word in each guarded frame with __stack_chk_guard and calls
// __stack_chk_fail on a mismatch; the _FORTIFY_SOURCE checks in the
// mingw-w64 headers call __chk_fail. libssp has all three, but its copy
// seeds the guard through ADVAPI32, a DLL the tool does not otherwise load,
// so the tool carries its own and takes from libssp only the checked copies
// (__memcpy_chk and the like), which call __chk_fail.
#include <windows.h>

#include <cstdint>

namespace {

// A guarded frame that is checked before the seed is in place still needs a
// value an overflow is unlikely to write; zero is the likeliest of all.
constexpr std::uintptr_t UnseededGuard = 0x2B992DDFA232;

// The exit code of a program whose /GS cookie failed, so that a smashed
// stack ends the same whichever compiler built the program.
constexpr UINT StackBufferOverrun = 0xC0000409;

}  // namespace

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name gcc emits.
std::uintptr_t __stack_chk_guard = UnseededGuard;

// The frame that called here is already overwritten, so nothing may unwind
// through it or run a handler on it: the process ends at once.
// TerminateProcess does that on every Windows and under Wine; __fastfail
// does it only from Windows 8 on, and before that its int 0x29 is a fault
// that the program's own handlers see.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name gcc emits.
[[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail() {
  TerminateProcess(GetCurrentProcess(), StackBufferOverrun);
  __builtin_trap();
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the headers call.
[[noreturn]] __attribute__((no_stack_protector)) void __chk_fail() {
  TerminateProcess(GetCurrentProcess(), StackBufferOverrun);
  __builtin_trap();
}

}  // extern "C"

namespace {

// Mixes what differs between two starts as the C runtime does for its /GS
// cookie, kernel32 alone: the time of day, the process and thread, the
// milliseconds since boot, the performance counter and where the stack
// lies. Priority 101 runs it before every other constructor; mingw-w64 runs
// constructors from main's first call, before main reads the guard, and no
// guarded frame is live yet to see the value change. This function is not
// guarded itself for the same reason.
__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uintptr_t seed =
      (static_cast<std::uintptr_t>(now.dwHighDateTime) << 32U) |
      now.dwLowDateTime;
  seed ^= static_cast<std::uintptr_t>(GetCurrentProcessId()) << 32U;
  seed ^= GetCurrentThreadId();
  seed ^= static_cast<std::uintptr_t>(GetTickCount64()) << 24U;
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  seed ^= (static_cast<std::uintptr_t>(counter.LowPart) << 32U) ^
          static_cast<std::uintptr_t>(counter.QuadPart);
  seed ^= reinterpret_cast<std::uintptr_t>(&seed);
  if (seed == 0 || seed == UnseededGuard) {
    seed = UnseededGuard + 1;
  }
  __stack_chk_guard = seed;
}

}  // namespace
