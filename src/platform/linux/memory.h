// SPDX-License-Identifier: MIT
// Memory for the copy buffers: mapped in one piece on huge-page boundaries,
// its pages discarded in parts.
#pragma once

#include <cstdint>

namespace copylaunch::linux_platform {

// The calls of the same names in platform.h.
char* MapBuffer(std::int64_t capacity);
bool DiscardBufferPages(char* buffer, std::int64_t offset, std::int64_t count);
void UnmapBuffer(char* buffer, std::int64_t capacity);

}  // namespace copylaunch::linux_platform
