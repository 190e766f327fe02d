// SPDX-License-Identifier: MIT
// Memory for the copy's buffers: mapped in one piece on huge-page boundaries,
// given back in parts.
#pragma once

#include <cstdint>

namespace copylaunch::linux_platform {

// The calls of the same names in platform.h.
char* AllocateBlock(std::int64_t capacity);
bool ReleaseBlockPart(char* block, std::int64_t offset, std::int64_t count);
void ReleaseBlock(char* block, std::int64_t capacity);

}  // namespace copylaunch::linux_platform
