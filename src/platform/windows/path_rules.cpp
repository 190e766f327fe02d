// SPDX-License-Identifier: MIT
#include "platform/windows/path_rules.h"

#include <limits>

namespace copylaunch::windows_platform {

std::optional<WidePath> WidenPath(const PathText& path, std::uint32_t code_page,
                                  const MultiByteConverter& convert) {
  if (path.empty()) return WidePath();
  // The command line cannot hold a path this long; the converter could not
  // take its count.
  if (path.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  // UTF-8 refuses every flag, MB_PRECOMPOSED included.
  const std::uint32_t flags = code_page == Utf8CodePage ? 0 : PrecomposedFlag;
  // The exact count, not -1: the converter is not to look for a terminator.
  const int count = static_cast<int>(path.size());
  const int needed = convert(code_page, flags, path.data(), count, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  WidePath wide(static_cast<std::size_t>(needed), u'\0');
  // The units the second call wrote; none, or more than the capacity, is no
  // conversion at all.
  const int written =
      convert(code_page, flags, path.data(), count, wide.data(), needed);
  if (written <= 0 || written > needed) return std::nullopt;
  wide.resize(static_cast<std::size_t>(written));
  return wide;
}

}  // namespace copylaunch::windows_platform
