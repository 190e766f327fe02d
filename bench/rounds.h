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
  // The sync() after the run, not in its time: the dirty pages the run
  // left, and any freeing the file system put off until then.
  double sync_seconds = 0;
};

struct Summary {
  double median = 0;
  double fastest = 0;
  double slowest = 0;
  double sync_median = 0;
  long peak_kib = 0;
  int runs = 0;
};

// What a command is to the goals: the tool under test, the job it is held
// against, that job with the copy flushed (the tool's promise by hand), the
// tool as built from the baseline revision, or the plain streams program.
enum class Role { Tool, Peer, FlushedPeer, Today, Streams };

struct Command {
  Role role;
  std::string name;
  std::string destination_tag;
};

// A folder as the commands see it, and the same folder as the driver reaches
// it without the share in between: where it makes sources, makes the first
// destinations and compares the copies.
struct Place {
  std::string seen;
  std::string local;
};

struct Case {
  std::string name;
  Place sources;
  Place destinations;
  // Caches dropped before every timed run.
  bool cold = false;
  // The memory floor and the first touch of fresh memory at each size.
  bool floor = false;
  // The timed build's phases at the largest sizes.
  bool phases = false;
  // The first destinations copied locally rather than made by an unmeasured
  // run of each command, where a run is slow (the share).
  bool prime_locally = false;
};

// The sizes whose runs are also taken apart phase by phase.
constexpr std::int64_t PhasesFrom = 256 * MiB;

struct SizeResult {
  std::int64_t size = 0;
  std::vector<Summary> by_command;       // in the order of `commands`
  std::map<std::string, double> phases;  // medians, when measured
  int phase_runs = 0;
  Summary floor;
  // Faulting in fresh huge pages of the size once, as a block's first use
  // does: what the system charges for memory nobody has touched lately.
  double first_touch = 0;
};

// The programs, set once by main; today_path and streams_path may be empty.
extern std::string tool_path;
extern std::string today_path;
extern std::string streams_path;
extern std::string phases_path;
// The run's own folder, for files of the driver's.
extern std::string work;
// The commands measured, in the order of the table.
extern std::vector<Command> commands;

int SettingOr(const char* name, int fallback);
[[noreturn]] void Fail(const std::string& what);
int ExitCode(int status);
// Starts the program with its output on /dev/null and waits for it.
Sample Run(const std::vector<std::string>& arguments, int& status);
std::vector<std::string> ToolArguments(const std::string& source,
                                       const std::string& destination);
Summary Summarise(const std::vector<Sample>& samples);
// Pseudo-random bytes, so no layer can shortcut zeros or repeats.
void MakeSource(const std::string& path, std::int64_t size);
std::string SizeText(std::int64_t size);
// The phases in the order the tool passes through them, with the time
// outside every clocked call just before the whole run.
std::vector<std::string> PhaseOrder();
// Whether this process may drop the page cache; the reason when not.
bool CanDropCaches(std::string& why);
// Every destination made once (by an unmeasured run of each command, or a
// local copy), then rounds in which the commands take turns, the order
// rotating.
SizeResult MeasureSize(const Case& setup, std::int64_t size, int runs);
// A destination that never lets go, and its release; false when none can be
// made here.
bool MakeStuckDestination(const std::string& folder, std::string& destination);
void ReleaseStuckDestination(const std::string& folder,
                             const std::string& destination);
double Ratio(double a, double b);
// The index of the command with the role in `commands`, or -1.
int IndexOf(Role role);

}  // namespace bench
