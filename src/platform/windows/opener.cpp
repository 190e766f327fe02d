// SPDX-License-Identifier: MIT
// The Windows launch: ShellExecuteA, read by the rule in call_rules.h.
#include "platform/windows/opener.h"

#include <cstdint>

#include "platform/windows/call_rules.h"
#include "platform/windows/failure_record.h"
#include "platform/windows/system.h"
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

namespace copylaunch::windows_platform {

bool LaunchFile(const PathText& path) {
  const bool accepted =
      ShellAcceptedRequest(reinterpret_cast<std::uintptr_t>(ShellExecuteA(
          nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));
  if (!accepted) RecordFailure("cannot open", path, GetLastError());
  return accepted;
}

}  // namespace copylaunch::windows_platform
