// SPDX-License-Identifier: MIT
// The case of a folder of many files: a small copy into a folder that holds
// many other files, held against the same copy into an empty folder and
// against the baseline tool in the full one.
#pragma once

#include <string>

#include "rounds.h"

namespace bench {

// Makes `files` empty files in a folder beside an empty one under `place`,
// times the rounds, and prints the table and the goal lines (into goals.txt
// in `out` too).
void MeasureManyFiles(const std::string& case_name, const std::string& label,
                      const Place& place, int files, int rounds,
                      const std::string& out);

}  // namespace bench
