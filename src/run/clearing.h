// SPDX-License-Identifier: MIT
// The second step of a run: no file may stand at the destination.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "run/channels.h"
#include "run/failure_cause.h"

namespace copylaunch {

inline constexpr int DeleteAttemptLimit = 100;
inline constexpr std::uint32_t DeleteRetryPause = 100;  // milliseconds

// Makes sure no file stands at the destination, deleting one that does (or,
// where the platform replaces it whole, finding it ready to be replaced) and
// retrying a refused attempt after a pause. False when DeleteAttemptLimit
// attempts failed, at once when one was refused for good, or when the
// destination is the source's only name or cannot be told apart from it;
// then `cause`, where given, tells the attempts made, or why the guard kept
// the destination.
bool ClearDestination(StandardChannels& channels, const PathText& source,
                      const PathText& destination, StepCause* cause = nullptr);

}  // namespace copylaunch
