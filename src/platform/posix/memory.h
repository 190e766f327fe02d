// SPDX-License-Identifier: MIT
// The block the copy goes through: mapped in one piece on huge-page
// boundaries, refused when the system cannot hold it, given back in parts.
#pragma once

#include <cstdint>

namespace copylaunch::posix {

// The calls of the same names in platform.h.
char* AllocateBlock(std::int64_t capacity);
bool ReleaseBlockPart(char* block, std::int64_t offset, std::int64_t count);
void ReleaseBlock(char* block, std::int64_t capacity);

}  // namespace copylaunch::posix
