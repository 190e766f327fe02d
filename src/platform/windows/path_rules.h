// SPDX-License-Identifier: MIT
// Turning a command-line path into the UTF-16 text that the wide Windows file
// calls take. The conversion itself belongs to the platform and is passed in,
// so these rules hold, and are tested, on every host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace copylaunch::windows_platform {

// UTF-16 code units; the string's own terminator is the NUL unit the wide
// calls need.
using WidePath = std::u16string;

inline constexpr std::uint32_t Utf8CodePage = 65001;  // CP_UTF8
inline constexpr std::uint32_t PrecomposedFlag = 1;   // MB_PRECOMPOSED

// The platform's conversion with the arguments of MultiByteToWideChar: code
// page, flags, the bytes and their count, then the output and its capacity in
// units. With no output and a capacity of 0 it returns the units needed.
using MultiByteConverter = std::function<int(
    std::uint32_t code_page, std::uint32_t flags, const char* bytes, int count,
    char16_t* units, int capacity)>;

// The path in UTF-16, nothing else about it changed: empty for an empty path
// (the converter is not asked). None when either call of the converter
// refuses the path: a path that cannot be converted reaches no file.
std::optional<WidePath> WidenPath(const PathText& path, std::uint32_t code_page,
                                  const MultiByteConverter& convert);

}  // namespace copylaunch::windows_platform
