// SPDX-License-Identifier: MIT
// The Linux copy of a whole file: creates the destination, chooses the way
// (a clone, the kernel's copy, the direct writes or the stream) and keeps the
// destination at its path once whole.
#pragma once

#include <cstdint>

#include "platform/linux/destination.h"
#include "platform/linux/files.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The call of the same name in platform.h.
CopyAnswer CopyWholeFile(Destination& destination, Freeing& freeing, int source,
                         std::int64_t length, const PathText& path,
                         FilePermissions permissions);

}  // namespace copylaunch::linux_platform
