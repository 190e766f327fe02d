// SPDX-License-Identifier: MIT
// The rules of the Linux destination: the hidden names it is written under
// before it takes its path, how a run tells them from any other file's
// name, and where it is flushed. Pure rules: no system header, built and
// tested on every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {

// The hidden name drawn from the given bits: ".copylaunch-" and twelve
// lower-case hexadecimal digits.
std::string HiddenName(std::uint64_t bits);

// True when the name is one HiddenName gives, and so one that a run of the
// tool may have left behind when it died.
bool IsHiddenName(std::string_view name);

// Whether a file written there must be flushed to survive a power cut: not
// where the file lives in memory and goes with the power anyway.
bool KeepsFilesAcrossPowerCuts(FileSystemKind kind);

}  // namespace copylaunch::linux_platform
