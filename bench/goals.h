// SPDX-License-Identifier: MIT
// The goal lines: each goal, whether the run met it, and the figure, with the
// same figure for the tool as built from the baseline revision.
#pragma once

#include <string>

#include "table.h"

namespace bench {

constexpr double PeakLimitMiB = 40;

// Prints the case's goal lines and adds them to goals.txt in the folder.
void PrintGoals(const CaseResults& results, const std::string& out);
// One goal line, printed and added to goals.txt in the folder.
void AppendGoalLine(const std::string& out, const std::string& case_name,
                    const std::string& size, const std::string& what,
                    const char* verdict, const std::string& detail);
// A line in place of the goals of a case that could not be measured.
void PrintSkipped(const std::string& case_name, const std::string& why,
                  const std::string& out);

}  // namespace bench
