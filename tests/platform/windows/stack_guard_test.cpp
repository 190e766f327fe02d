// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
extern std::uintptr_t
    __stack_chk_guard;                 // NOLINT(bugprone-reserved-identifier)
[[noreturn]] void __stack_chk_fail();  // NOLINT(bugprone-reserved-identifier)
}

namespace {

// The guard's value until the seed replaces it.
constexpr std::uintptr_t UnseededGuard = 0x2B992DDFA232;
// What a process that ends on a smashed stack reports, as the exit code
// reads back.
constexpr int StackBufferOverrun = static_cast<int>(0xC0000409U);

// Writes length bytes at a pointer whose buffer size it cannot know, so
// only the canary of the caller's frame sees an overrun.
__attribute__((noinline)) void Fill(char* at, std::size_t length) {
  std::memset(at, 'x', length);
}

__attribute__((noinline)) void OverrunThroughCallee(std::size_t length) {
  char frame[16];
  Fill(frame, length);
  asm volatile("" : : "r"(frame) : "memory");
}

// Overruns a buffer of known size, which the fortified memset checks.
__attribute__((noinline)) void OverrunInPlace(std::size_t length) {
  char frame[16];
  std::memset(frame, 'x', length);
  asm volatile("" : : "r"(frame) : "memory");
}

TEST(StackGuard, SeededBeforeTheProgramRuns) {
  EXPECT_NE(__stack_chk_guard, 0U);
  EXPECT_NE(__stack_chk_guard, UnseededGuard);
}

TEST(StackGuardDeathTest, OverrunEndsTheProcessAsAStackOverrun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(__stack_chk_fail(), ::testing::ExitedWithCode(StackBufferOverrun),
              "");
  volatile std::size_t past_the_frame = 64;
  EXPECT_EXIT(OverrunThroughCallee(past_the_frame),
              ::testing::ExitedWithCode(StackBufferOverrun), "");
  EXPECT_EXIT(OverrunInPlace(past_the_frame),
              ::testing::ExitedWithCode(StackBufferOverrun), "");
}

}  // namespace
