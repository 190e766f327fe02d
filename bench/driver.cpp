// SPDX-License-Identifier: MIT
// Runs the benchmark cases and prints the table, the CSV files, the plot's
// data and the goal lines.
//
// Usage: driver TOOL STREAMS PHASES WORKDIR OUTDIR
//        driver --file-system NAME TOOL WORKDIR OUTDIR
//
// PHASES is the tool built with a clock on its calls (bench/phase_main.cpp);
// its runs give the phase-by-phase breakdown of the largest sizes. The second
// form measures the tool against the peer job alone on the file system that
// holds WORKDIR, at three sizes, and adds its rows to OUTDIR/file-systems.csv.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "goals.h"
#include "rounds.h"
#include "table.h"

using namespace bench;

namespace {

int MeasureFileSystem(const std::string& name, const std::string& out) {
  commands.resize(2);
  tool_and_peer_only = true;
  const int runs = std::max(5, SettingOr("BENCH_RUNS", 7));
  const std::int64_t largest =
      static_cast<std::int64_t>(SettingOr("BENCH_LARGEST_MIB", 1024)) * MiB;
  std::vector<SizeResult> sizes;
  for (const std::int64_t size : {16 * MiB, 256 * MiB, 1024 * MiB}) {
    if (size <= largest) sizes.push_back(MeasureSize(size, runs));
  }
  WriteFileSystemRows(name, sizes, out);
  PrintFileSystemGoals(name, sizes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--file-system") {
    tool_path = argv[3];
    work = argv[4];
    return MeasureFileSystem(argv[2], argv[5]);
  }
  if (argc != 6) Fail("usage: driver TOOL STREAMS PHASES WORKDIR OUTDIR");
  tool_path = argv[1];
  streams_path = argv[2];
  phases_path = argv[3];
  work = argv[4];
  const std::string out = argv[5];
  SweepResults results;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  results.cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                     ? CPU_COUNT(&allowed)
                     : 0;
  const int runs = std::max(5, SettingOr("BENCH_RUNS", 7));
  const int small_runs = std::max(5, SettingOr("BENCH_SMALL_RUNS", 31));
  const int retry_runs = std::max(1, SettingOr("BENCH_RETRY_RUNS", 3));
  results.largest =
      static_cast<std::int64_t>(SettingOr("BENCH_LARGEST_MIB", 1024)) * MiB;

  results.sweep.push_back(MeasureSize(4 * KiB, small_runs));
  for (std::int64_t size = MiB; size <= results.largest; size *= 4)
    results.sweep.push_back(MeasureSize(size, runs));

  std::string stuck_folder = work + "/stuck";
  std::string stuck;
  std::vector<Sample> retry_samples;
  if (MakeStuckDestination(stuck_folder, stuck)) {
    const std::string source = work + "/retry-source.bin";
    MakeSource(source, 4 * KiB);
    for (int run = 0; run < retry_runs; ++run) {
      int status = 0;
      retry_samples.push_back(Run(ToolArguments(source, stuck), status));
      if (ExitCode(status) != 2)
        Fail("the stuck destination did not end the run with exit code 2");
    }
    unlink(source.c_str());
    results.retry_measured = true;
    results.retry = Summarise(retry_samples);
  }
  ReleaseStuckDestination(stuck_folder, stuck);

  WriteResults(results, out);
  PrintTable(results);
  WritePhases(results, out);
  PrintGoals(results);
  return 0;
}
