// SPDX-License-Identifier: MIT
// The clone of the source's extents.
#include "platform/linux/clone.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace copylaunch::linux_platform {

// Nothing is read or written. Any refusal
// (another file system, one that shares nothing, a file it cannot share)
// leaves the destination as it was.
WayAnswer CopyByClone(const CopyFiles& files, const CopyPlan& /*plan*/) {
  return ioctl(files.destination.fd, FICLONE, files.source.fd) == 0
             ? WayAnswer::Whole
             : WayAnswer::NotOffered;
}

}  // namespace copylaunch::linux_platform
