// SPDX-License-Identifier: MIT
// The POSIX block: mapped on huge-page boundaries, checked against the room.
#include "platform/posix/memory.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/memory_room.h"
#include "platform/posix/calls.h"

namespace copylaunch::posix {
namespace {

// The whole text of a small file of figures, such as /proc/meminfo.
bool ReadFigureFile(const std::string& path, std::string& text) {
  constexpr std::size_t Most = 1 << 16;
  const int fd = RetryWhileInterrupted(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return false;
  text.clear();
  char part[4096];
  ssize_t got = 0;
  while (text.size() < Most && (got = RetryWhileInterrupted([&] {
                                  return read(fd, part, sizeof part);
                                })) > 0) {
    text.append(part, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0;
}

char* MapAnonymous(std::size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

}  // namespace

char* AllocateBlock(std::int64_t capacity) {
  if (capacity <= 0 ||
      static_cast<std::uint64_t>(capacity) > SIZE_MAX - HugePageSize) {
    return nullptr;
  }
  // mmap grants a block larger than memory can hold; reading into it then
  // swaps heavily or wakes the OOM killer, which ends the tool silently.
  if (!BlockFitsRoom(capacity, MeasureBlockRoom(ReadFigureFile))) {
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(capacity);
  if (size < HugePageSize) return MapAnonymous(size);
  // Over-map by one huge page so the block can start on a huge-page
  // boundary, then give back what lies outside it.
  char* mapped = MapAnonymous(size + HugePageSize);
  if (mapped == nullptr) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned =
      (start + HugePageSize - 1) & ~(std::uintptr_t{HugePageSize} - 1);
  const std::size_t before = aligned - start;
  char* const block = mapped + before;
  if (before > 0) munmap(mapped, before);
  const std::size_t after = HugePageSize - before;
  if (after > 0) munmap(block + size, after);
#if defined(MADV_HUGEPAGE)
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

bool ReleaseBlockPart(char* block, std::int64_t offset, std::int64_t count) {
  return madvise(block + offset, static_cast<std::size_t>(count),
                 MADV_DONTNEED) == 0;
}

void ReleaseBlock(char* block, std::int64_t capacity) {
  munmap(block, static_cast<std::size_t>(capacity));
}

}  // namespace copylaunch::posix
