// SPDX-License-Identifier: MIT
// The hidden names the Linux destination is written under before it takes
// its path, and how a run tells them from any other file's name. Pure rules:
// no system header, built and tested on every host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace copylaunch::linux_platform {

// The hidden name drawn from the given bits: ".copylaunch-" and twelve
// lower-case hexadecimal digits.
std::string HiddenName(std::uint64_t bits);

// True when the name is one HiddenName gives, and so one that a run of the
// tool may have left behind when it died.
bool IsHiddenName(std::string_view name);

}  // namespace copylaunch::linux_platform
