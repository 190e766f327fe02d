// SPDX-License-Identifier: MIT
// What the rounds measured, as the table on standard output, the CSV files
// and the plot's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rounds.h"

namespace bench {

// One case of the benchmark: its sizes, or the retry path.
struct CaseResults {
  Case setup;
  // Where the files are and what is in the page cache, for the heading.
  std::string label;
  std::vector<SizeResult> sizes;  // smallest first
  int cpus = 0;
  bool retry_measured = false;
  // The stuck destination is immutable, which the tool refuses at once on
  // Linux, rather than in a folder it may not write in, which it retries.
  bool retry_final = false;
  Summary retry;
  // The opener the tool asks, started and waited for on its own: a part of
  // every run of the tool that no floor pays.
  Summary opener;
};

// The case's heading and rows.
void PrintCase(const CaseResults& results);
// Adds the case's rows to results.csv in the folder.
void AppendResults(const CaseResults& results, const std::string& out);
// throughput.dat in the folder, for the plot.
void WriteThroughput(const CaseResults& results, const std::string& out);
// The phases of the timed tool, printed and in phases.csv.
void WritePhases(const CaseResults& results, const std::string& out);

}  // namespace bench
