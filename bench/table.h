// SPDX-License-Identifier: MIT
// What the rounds measured, as the table on standard output, the CSV files
// and the plot's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rounds.h"

namespace bench {

// The whole sweep on the machine's own file system.
struct SweepResults {
  std::vector<SizeResult> sweep;  // 4 KiB first, the largest size last
  std::int64_t largest = 0;
  int cpus = 0;
  bool retry_measured = false;
  Summary retry;
};

// results.csv and throughput.dat in the folder.
void WriteResults(const SweepResults& results, const std::string& out);
void PrintTable(const SweepResults& results);
// The phases of the timed tool, printed and in phases.csv.
void WritePhases(const SweepResults& results, const std::string& out);
// One file system's rows, printed and added to file-systems.csv.
void WriteFileSystemRows(const std::string& name,
                         const std::vector<SizeResult>& sizes,
                         const std::string& out);

}  // namespace bench
