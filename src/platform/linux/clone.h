// SPDX-License-Identifier: MIT
// The clone: the destination takes the source's extents where the file
// system shares data between files (btrfs, XFS, bcachefs and others).
#pragma once

#include "platform/linux/copy_rules.h"
#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// Whole when the file system shared the extents; NotOffered, with nothing
// written, on any refusal.
WayAnswer CopyByClone(const CopyFiles& files, const CopyPlan& plan);

}  // namespace copylaunch::linux_platform
