// SPDX-License-Identifier: MIT
#include "support/counting_new.h"

#include <cstdlib>
#include <new>

#include "support/fake_platform.h"

namespace copylaunch::test_support {

AllocationCountdown& Countdown() {
  static AllocationCountdown countdown;
  return countdown;
}

namespace {

bool MemoryRunsOutNow() {
  AllocationCountdown& countdown = Countdown();
  if (!countdown.armed || RecordingHold::Held()) return false;
  const std::int64_t number = ++countdown.counted;
  if (countdown.observe != nullptr) {
    countdown.armed = false;
    countdown.observe(number);
    countdown.armed = true;
  }
  if (number == countdown.fail_at ||
      (countdown.stay_out && countdown.fail_at > 0 &&
       number > countdown.fail_at)) {
    countdown.ran_out = true;
    return true;
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (MemoryRunsOutNow()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNull(std::size_t size) noexcept {
  if (MemoryRunsOutNow()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace
}  // namespace copylaunch::test_support

void* operator new(std::size_t size) {
  return copylaunch::test_support::Allocate(size);
}
void* operator new[](std::size_t size) {
  return copylaunch::test_support::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return copylaunch::test_support::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return copylaunch::test_support::AllocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
