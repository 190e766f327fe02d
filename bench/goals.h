// SPDX-License-Identifier: MIT
// The goal lines: each goal, whether the run met it, and the figure.
#pragma once

#include <string>
#include <vector>

#include "rounds.h"
#include "table.h"

namespace bench {

void PrintGoals(const SweepResults& results);
// Where the file system shares data, cp clones, and so must the tool.
void PrintFileSystemGoals(const std::string& name,
                          const std::vector<SizeResult>& sizes);

}  // namespace bench
