// SPDX-License-Identifier: MIT
// The cause of the latest call that failed, recorded where it failed as the
// error code GetLastError gave, for the line a person reads at a console
// after a failed run. Recording allocates nothing and calls nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace copylaunch::windows_platform {

// The copy's two files, which the calls on its handles know by the handle
// alone; the run names them when it takes the cause.
enum class CopiedFile { Source, Destination };

// Records that `action` ("cannot open") failed on the path with the error
// code, or for a reason in the platform's own words.
void RecordFailure(const char* action, const std::string& path,
                   std::uint32_t error);
void RecordFailure(const char* action, const std::string& path,
                   const char* reason);
void RecordFailure(const char* action, CopiedFile file, std::uint32_t error);

// The cause recorded last, the error code put in the system's words
// (FormatMessageW, converted to the code page), the copy's files named by
// the given paths; forgotten once taken, an empty action when none.
FailureCause TakeRecordedFailure(const std::string& source,
                                 const std::string& destination,
                                 std::uint32_t code_page);

}  // namespace copylaunch::windows_platform
