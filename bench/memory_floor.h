// SPDX-License-Identifier: MIT
// The memory floor: what memory bandwidth alone costs the job, and the first
// touch of fresh memory of the size.
#pragma once

#include <cstdint>

#include "basics.h"

namespace bench {

// The bytes copied twice, as from the page cache into the block and from the
// block into the page cache, `runs` times; first_touch is the time to fault
// in fresh huge pages of the size once, as a block's first use does: what
// the system charges for memory nobody has touched lately.
Summary MeasureMemoryFloor(std::int64_t size, int runs, double& first_touch);

}  // namespace bench
