// SPDX-License-Identifier: MIT
// The rounds of one size: every destination made once, then the commands
// taking turns in an order that changes each round, every copy checked
// against its source; the timed tool's phases and the memory floor beside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "basics.h"
#include "commands.h"

namespace bench {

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
  bool memory_floor = false;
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
  Summary memory_floor;
  double first_touch = 0;
};

// The run's own folder, for files of the driver's.
extern std::string work;

// The phases in the order the tool passes through them, with the time
// outside every clocked call just before the whole run.
std::vector<std::string> PhaseOrder();
SizeResult MeasureSize(const Case& setup, std::int64_t size, int runs);

}  // namespace bench
