// SPDX-License-Identifier: MIT
// The stream: reader threads fill a ring of a few buffers that one writer
// empties into the destination, in bounded memory whatever the size.
#pragma once

#include "platform/linux/copy_rules.h"
#include "platform/linux/copy_types.h"

namespace copylaunch::linux_platform {

// Copies through the ring as the plan sizes it, on every file system: Whole,
// or Failed when any read or write failed; never NotOffered.
WayAnswer CopyByStream(const CopyFiles& files, const CopyPlan& plan);

}  // namespace copylaunch::linux_platform
