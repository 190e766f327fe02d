// SPDX-License-Identifier: MIT
// Running the benchmark's rounds: each command started as a child, timed
// from spawn to exit, its peak resident memory taken from wait4, and every
// copy checked against its source.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr double RetryPauses = 9.9;

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
};

struct Summary {
  double median = 0;
  double fastest = 0;
  double slowest = 0;
  long peak_kib = 0;
  int runs = 0;
};

struct Command {
  std::string name;
  std::vector<std::string> (*arguments)(const std::string& source,
                                        const std::string& destination);
  std::string destination_tag;
};

// The sizes whose runs are also taken apart phase by phase.
constexpr std::int64_t PhasesFrom = 256 * MiB;

struct SizeResult {
  std::int64_t size = 0;
  std::vector<Summary> by_command;
  std::map<std::string, double> phases;  // medians, when measured
  int phase_runs = 0;
  Summary floor;
  // Faulting in fresh huge pages of the size once, as the block's first read
  // does: what the system charges for memory nobody has touched lately.
  double first_touch = 0;
};

// The programs and the folder of the run, set once by main.
extern std::string tool_path;
extern std::string streams_path;
extern std::string phases_path;
extern std::string work;
// The commands measured, in the order of the table; the file-system runs
// keep the tool and the peer job only, and measure no floor.
extern std::vector<Command> commands;
extern bool tool_and_peer_only;

int SettingOr(const char* name, int fallback);
[[noreturn]] void Fail(const std::string& what);
int ExitCode(int status);
// Starts the program with its output on /dev/null and waits for it.
Sample Run(const std::vector<std::string>& arguments, int& status);
std::vector<std::string> ToolArguments(const std::string& source,
                                       const std::string& destination);
Summary Summarise(std::vector<Sample> samples);
// Pseudo-random bytes, so no layer can shortcut zeros or repeats.
void MakeSource(const std::string& path, std::int64_t size);
std::string SizeText(std::int64_t size);
// The phases in the order the tool passes through them, with the time
// outside every clocked call just before the whole run.
std::vector<std::string> PhaseOrder();
// Every command once unmeasured (so each destination is present), then
// rounds in which the commands take turns, the order rotating.
SizeResult MeasureSize(std::int64_t size, int runs);
// A destination that never lets go, and its release; false when none can be
// made here.
bool MakeStuckDestination(const std::string& folder, std::string& destination);
void ReleaseStuckDestination(const std::string& folder,
                             const std::string& destination);
double Ratio(double a, double b);

}  // namespace bench
