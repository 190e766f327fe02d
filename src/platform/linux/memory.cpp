// SPDX-License-Identifier: MIT
// The Linux copy buffer: mapped on huge-page boundaries.
#include "platform/linux/memory.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "platform/linux/calls.h"

namespace copylaunch::linux_platform {
namespace {

char* MapAnonymous(std::size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

}  // namespace

char* MapBuffer(std::int64_t capacity) {
  if (capacity <= 0 ||
      static_cast<std::uint64_t>(capacity) > SIZE_MAX - HugePageSize) {
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(capacity);
  if (size < HugePageSize) return MapAnonymous(size);
  // Over-map by one huge page so the buffer can start on a huge-page
  // boundary, then unmap what lies outside it.
  char* mapped = MapAnonymous(size + HugePageSize);
  if (mapped == nullptr) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned =
      (start + HugePageSize - 1) & ~(std::uintptr_t{HugePageSize} - 1);
  const std::size_t before = aligned - start;
  char* const buffer = mapped + before;
  if (before > 0) munmap(mapped, before);
  const std::size_t after = HugePageSize - before;
  if (after > 0) munmap(buffer + size, after);
  madvise(buffer, size, MADV_HUGEPAGE);
  return buffer;
}

void UnmapBuffer(char* buffer, std::int64_t capacity) {
  munmap(buffer, static_cast<std::size_t>(capacity));
}

}  // namespace copylaunch::linux_platform
