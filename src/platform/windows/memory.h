// SPDX-License-Identifier: MIT
// Memory for the copy buffer: committed in one piece, its pages decommitted
// in parts.
#pragma once

#include <cstdint>

namespace copylaunch::windows_platform {

// The calls of the same names in platform.h.
char* MapBuffer(std::int64_t capacity);
bool DiscardBufferPages(char* buffer, std::int64_t offset, std::int64_t count);
void UnmapBuffer(char* buffer, std::int64_t capacity);

}  // namespace copylaunch::windows_platform
