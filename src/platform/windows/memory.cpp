// SPDX-License-Identifier: MIT
// The Windows copy buffer: VirtualAlloc and VirtualFree.
#include "platform/windows/memory.h"

#include "platform/windows/system.h"

namespace copylaunch::windows_platform {

char* MapBuffer(std::int64_t capacity) {
  // A negative capacity would become a huge SIZE_T in the cast.
  if (capacity <= 0) return nullptr;
  return static_cast<char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(capacity),
                                         MEM_COMMIT | MEM_RESERVE,
                                         PAGE_READWRITE));
}

bool DiscardBufferPages(char* buffer, std::int64_t offset, std::int64_t count) {
  // Decommitting takes whole pages: with 4096-byte pages, offset 4000 and count 200 drop the first
  // two. The addresses stay reserved until UnmapBuffer.
  return VirtualFree(buffer + offset, static_cast<SIZE_T>(count),
                     MEM_DECOMMIT) != 0;
}

void UnmapBuffer(char* buffer, std::int64_t) {
  // MEM_RELEASE requires size 0 and the exact address MapBuffer returned.
  VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace copylaunch::windows_platform
