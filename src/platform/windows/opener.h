// SPDX-License-Identifier: MIT
// The launch: the shell's "open" verb on the file.
#pragma once

#include "platform/platform.h"

namespace copylaunch::windows_platform {

// The call of the same name in platform.h.
bool LaunchFile(const PathText& path);

}  // namespace copylaunch::windows_platform
