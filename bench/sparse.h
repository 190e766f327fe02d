// SPDX-License-Identifier: MIT
// The case of a sparse source: a long file of a few blocks of data, copied
// by the tool and by cp, which keeps holes (--sparse=auto, its default); the
// time and the blocks each copy takes.
#pragma once

#include <string>

#include "rounds.h"

namespace bench {

// Makes the sparse sources under `place`, times the rounds of the commands
// (the tool, the peer jobs, today's tool when set), checks every copy, and
// prints the table and the goal lines (into goals.txt in `out` too).
void MeasureSparse(const std::string& case_name, const std::string& label,
                   const Place& place, int rounds, const std::string& out);

}  // namespace bench
