// SPDX-License-Identifier: MIT
#include "rounds.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "memory_floor.h"
#include "phases.h"
#include "setup.h"

namespace bench {

std::string work;

namespace {

// One run of the tool with the clock; answers its phases.
std::map<std::string, double> RunPhases(const std::string& source,
                                        const std::string& destination) {
  const std::string file = work + "/phases.txt";
  setenv("COPYLAUNCH_PHASE_FILE", file.c_str(), 1);
  int status = 0;
  Run({phases_path, source, destination}, status);
  unsetenv("COPYLAUNCH_PHASE_FILE");
  if (ExitCode(status) != 0) Fail("the timed tool failed");
  std::map<std::string, double> phases;
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) Fail("the timed tool wrote no phases");
  char name[64];
  double seconds = 0;
  while (std::fscanf(in, "%63s %lf", name, &seconds) == 2) {
    phases[name] = seconds;
  }
  std::fclose(in);
  double named = 0;
  for (const auto& [phase, spent] : phases) {
    if (phase != "whole-run") named += spent;
  }
  phases["outside the calls"] = phases["whole-run"] - named;
  return phases;
}

// The sync() after a run, timed apart from it; it is also the sync() before
// the next run, so each run starts with no dirty pages left by the one before.
double TimedSync() {
  const double start = Now();
  sync();
  return Now() - start;
}

}  // namespace

std::vector<std::string> PhaseOrder() {
  std::vector<std::string> order(std::begin(copylaunch::PhaseNames),
                                 std::end(copylaunch::PhaseNames));
  order.insert(order.end() - 1, "outside the calls");
  return order;
}

// Each destination is made once (by an unmeasured run of each command, or a
// local copy), so every timed run deletes a file of the size.
SizeResult MeasureSize(const Case& setup, std::int64_t size, int runs) {
  const std::string source_name = "/source-" + std::to_string(size) + ".bin";
  const std::string source = setup.sources.seen + source_name;
  const std::string local_source = setup.sources.local + source_name;
  MakeSource(local_source, size);
  SizeResult result;
  result.size = size;
  std::vector<std::vector<Sample>> samples(commands.size());
  std::map<std::string, std::vector<Sample>> phase_samples;
  std::vector<std::string> destinations;
  std::vector<std::string> local_destinations;
  for (const Command& command : commands) {
    const std::string name = "/dest-" + command.destination_tag + "-" +
                             std::to_string(size) + ".bin";
    destinations.push_back(setup.destinations.seen + name);
    local_destinations.push_back(setup.destinations.local + name);
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (setup.prime_locally) {
      CopyLocally(local_source, local_destinations[c]);
    } else {
      RunChecked(Arguments(commands[c].role, source, destinations[c]));
    }
    CheckSame(local_source, local_destinations[c]);
  }
  sync();
  const std::size_t n = commands.size();
  for (int round = 0; round < runs; ++round) {
    // The order rotates each round and runs backwards every other n rounds:
    // each command takes each place equally often, and does not always
    // follow the same one, as in plain rotation.
    const auto r = static_cast<std::size_t>(round);
    const bool backwards = (r / n) % 2 == 1;
    for (std::size_t turn = 0; turn < n; ++turn) {
      const std::size_t forward = (turn + r) % n;
      const std::size_t c = backwards ? n - 1 - forward : forward;
      if (setup.cold) DropCaches();
      int status = 0;
      Sample sample =
          Run(Arguments(commands[c].role, source, destinations[c]), status);
      sample.sync_seconds = TimedSync();
      samples[c].push_back(sample);
      if (ExitCode(status) != 0)
        Fail(commands[c].name + " failed on " + SizeText(size) + " (exit " +
             std::to_string(ExitCode(status)) + ", " + setup.name + ")");
      CheckSame(local_source, local_destinations[c]);
    }
    // The timed tool takes one turn a round after the others, into the
    // tool's destination, so it meets what the tool meets.
    if (setup.phases && size >= PhasesFrom && !phases_path.empty()) {
      const auto tool = static_cast<std::size_t>(IndexOf(Role::Tool));
      for (const auto& [name, seconds] :
           RunPhases(source, destinations[tool])) {
        phase_samples[name].push_back({seconds, 0, 0});
      }
      sync();
      CheckSame(local_source, local_destinations[tool]);
      ++result.phase_runs;
    }
  }
  for (const auto& command_samples : samples)
    result.by_command.push_back(Summarise(command_samples));
  for (const auto& [name, phase] : phase_samples)
    result.phases[name] = Summarise(phase).median;
  if (setup.memory_floor) {
    result.memory_floor = MeasureMemoryFloor(size, runs, result.first_touch);
  }
  for (const std::string& destination : local_destinations)
    unlink(destination.c_str());
  unlink(local_source.c_str());
  std::fprintf(stderr, "bench: %s %s done\n", setup.name.c_str(),
               SizeText(size).c_str());
  return result;
}

}  // namespace bench
