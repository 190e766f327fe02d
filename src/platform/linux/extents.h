// SPDX-License-Identifier: MIT
// The copy of a sparse source by its data alone: each range of data at its
// own place and the length set last, so that the holes stay holes.
#pragma once

#include "platform/linux/copy_rules.h"
#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// NotOffered, with nothing written, where the source's file system cannot
// tell its data from its holes; Failed when a call failed later or the
// source ended before its length.
WayAnswer CopyByExtents(const CopyFiles& files, const CopyPlan& plan);

}  // namespace copylaunch::linux_platform
