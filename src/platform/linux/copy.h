// SPDX-License-Identifier: MIT
// The platform's own copy of a whole file: a clone where the file system
// shares data, else the kernel's copy or a stream through a few buffers, into
// the unnamed destination that Files names once whole.
#pragma once

#include <cstdint>

#include "platform/linux/files.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The call of the same name in platform.h.
CopyAnswer CopyWholeFile(Files& files, int source, std::int64_t length,
                         const PathText& path, FilePermissions permissions);

}  // namespace copylaunch::linux_platform
