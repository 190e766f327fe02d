// SPDX-License-Identifier: MIT
// The Linux copy of a whole file: creates the destination, tries the ways
// the rules list (a clone, the direct writes, the kernel's copy, the stream)
// until one is offered, and keeps the destination at its path once whole.
#pragma once

#include <cstdint>

#include "platform/linux/destination.h"
#include "platform/linux/freeing.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The call of the same name in platform.h.
CopyAnswer CopyWholeFile(Destination& destination, Freeing& freeing, int source,
                         std::int64_t length, const PathText& path,
                         FilePermissions permissions, CopyProgress* progress);

}  // namespace copylaunch::linux_platform
