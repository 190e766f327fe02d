// SPDX-License-Identifier: MIT
// Memory for the copy buffer: committed in one piece, its pages decommitted
// in parts.
#pragma once

#include <cstdint>

namespace copylaunch::windows_platform {

// The calls of the same names in platform.h.
char* AllocateBlock(std::int64_t capacity);
bool ReleaseBlockPart(char* block, std::int64_t offset, std::int64_t count);
void ReleaseBlock(char* block, std::int64_t capacity);

}  // namespace copylaunch::windows_platform
