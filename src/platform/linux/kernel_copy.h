// SPDX-License-Identifier: MIT
// The kernel's copy (copy_file_range): the kernel moves the bytes from page
// to page, with the writeback of a flushed copy started behind it.
#pragma once

#include "platform/linux/copy_rules.h"
#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// NotOffered, with nothing written, where the kernel refuses the copy
// before its first byte; Failed when a call failed later or the source
// ended before its length.
WayAnswer CopyByKernel(const CopyFiles& files, const CopyPlan& plan);

}  // namespace copylaunch::linux_platform
