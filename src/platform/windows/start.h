// SPDX-License-Identifier: MIT
// What the Windows tool's own start-up code asks of the platform file.
#pragma once

namespace copylaunch {

// True once SystemPlatform has built the platform: main has begun, and the C
// runtime's start-up before it is over.
bool SystemPlatformMade();

}  // namespace copylaunch
