// SPDX-License-Identifier: MIT
// The cause of the latest call that failed, recorded where it failed, for the
// line a person reads after a failed run. Safe to call from the copy's
// threads; recording allocates nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The copy's two files, which its ways know by their descriptors alone; the
// run names them when it takes the cause.
enum class CopiedFile { Source, Destination };

// The reason of a copy whose source yielded fewer bytes than it measured.
inline constexpr const char* SourceEndedEarly =
    "it ended before its measured length";

// Records that `action` ("cannot open") failed on the path, for the reason
// errno's value gives, or for one in the platform's own words.
void RecordFailure(const char* action, const std::string& path, int error);
void RecordFailure(const char* action, const std::string& path,
                   const char* reason);
void RecordFailure(const char* action, CopiedFile file, int error);
void RecordFailure(const char* action, CopiedFile file, const char* reason);

// How many failures were recorded so far: a whole operation that fails with
// the count unchanged records a cause of its own.
std::uint64_t CountOfRecordedFailures();

// The cause recorded last, with the copy's files named by the given paths,
// forgotten once taken; an empty action when nothing was recorded.
FailureCause TakeRecordedFailure(const std::string& source,
                                 const std::string& destination);

}  // namespace copylaunch::linux_platform
