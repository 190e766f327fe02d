// SPDX-License-Identifier: MIT
// The launch: an executable file is started as a program; anything
// else goes to the desktop's opener, whose answer is waited for a while and
// read by the rules in platform/linux/opener_rules.h.
#pragma once

#include <string>

#include "platform/platform.h"

namespace copylaunch::linux_platform {

// An executable file is started as a program; anything else goes to the
// first desktop opener found. `kept` is a descriptor of the file this run
// wrote, or -1: where another user could put something else at the path,
// only a program is started, through it, and anything else is refused. True
// when the launch was accepted.
bool LaunchFile(const PathText& path, int kept);

// The program `name` in an absolute directory on PATH (a relative entry would
// let the current directory decide what runs); false when none is there.
bool FindOnPath(const char* name, std::string& found);

}  // namespace copylaunch::linux_platform
