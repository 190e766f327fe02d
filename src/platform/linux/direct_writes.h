// SPDX-License-Identifier: MIT
// The direct writes: a flushed copy written past the page cache (O_DIRECT)
// by threads that each read a buffer and write it at its place, its room
// reserved first, so the disk takes it while it is read.
#pragma once

#include "platform/linux/copy_rules.h"
#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// NotOffered, with nothing written, where the destination takes no writes
// past the page cache; Failed when any read or write failed.
WayAnswer CopyByDirectWrites(const CopyFiles& files, const CopyPlan& plan);

}  // namespace copylaunch::linux_platform
