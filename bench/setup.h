// SPDX-License-Identifier: MIT
// The cases' files and caches: the sources, a destination copied without a
// command, the page cache dropped, and a destination that refuses deletion.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Pseudo-random bytes, so no layer can shortcut zeros or repeats.
void MakeSource(const std::string& path, std::int64_t size);
// A plain copy by the driver itself, for destinations no timed run makes.
void CopyLocally(const std::string& from, const std::string& to);
// Whether this process may drop the page cache; the reason when not.
bool CanDropCaches(std::string& why);
void DropCaches();
// A destination that never lets go, and its release; false when none can be
// made here.
// A destination the tool cannot replace: immutable where chattr works
// (`final`: no wait can help, so the tool ends at once), else in a folder the
// user may not write in (retried for the whole clearing).
bool MakeStuckDestination(const std::string& folder, std::string& destination,
                          bool& final);
void ReleaseStuckDestination(const std::string& folder,
                             const std::string& destination);

}  // namespace bench
