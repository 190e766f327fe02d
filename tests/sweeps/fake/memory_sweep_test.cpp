// SPDX-License-Identifier: MIT
// Runs the whole process once for every allocation the tool makes on its own
// heap, with memory running out at that allocation, and checks what must
// hold: out of memory inside the copy's guard fails the copy, outside it is
// the unhandled failure, and during start-up the start-up failure.
#include <gtest/gtest.h>

#include <cstdio>

#include "run/run_sequence.h"
#include "support/counting_new.h"
#include "support/fake_platform.h"
#include "sweeps/fake/sweep_invariants.h"

namespace copylaunch::test_support {
namespace {

// The calls made before each allocation of the run being watched.
FakePlatform* watched = nullptr;
std::vector<std::size_t>* calls_before_allocation = nullptr;

void NoteAllocation(std::int64_t) {
  calls_before_allocation->push_back(watched->calls.size());
}

std::uint32_t RunCounted(FakePlatform& platform, std::int64_t fail_at,
                         bool stay_out) {
  AllocationCountdown& countdown = Countdown();
  countdown = AllocationCountdown{};
  countdown.fail_at = fail_at;
  countdown.stay_out = stay_out;
  countdown.armed = true;
  const std::uint32_t status = RunProcess(platform);
  countdown.armed = false;
  return status;
}

std::size_t FirstCall(const FakePlatform& platform, const std::string& name,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < platform.calls.size(); ++i) {
    if (platform.calls[i].name == name) return i;
  }
  return platform.calls.size();
}

// The exit status that belongs to memory running out at an allocation made
// after `calls` calls of the complete run.
std::uint32_t StatusWhereMemoryRunsOut(const FakePlatform& complete,
                                       const std::vector<std::size_t>& before,
                                       std::size_t number) {
  const std::size_t calls = before[number - 1];
  const std::size_t source_check = FirstCall(complete, "FileExistsAsFile");
  if (calls <= source_check) {
    // Start-up ends with the argument table; the run then takes its two
    // paths, the last two allocations before the source check.
    std::size_t in_stretch = 0;
    for (const std::size_t made : before) {
      if (made <= source_check) ++in_stretch;
    }
    return number + 2 > in_stretch ? 217 : StartupOutOfMemory;
  }
  // Memory that runs out for the cause of a failed step, after its final
  // line, drops the cause: the run ends as it would have.
  std::size_t final_line = 0;
  for (std::size_t i = 0; i < complete.calls.size(); ++i) {
    const FakeCall& call = complete.calls[i];
    if (call.name == "WriteStandard" && call.argument.rfind("out:", 0) == 0) {
      final_line = i + 1;
    }
  }
  if (complete.end_status != 0 && calls > final_line) {
    return complete.end_status;
  }
  // The copy's open: the first one, closed at once, is the source check's.
  const std::size_t checked =
      FirstCall(complete, "CloseFile", FirstCall(complete, "OpenSourceFile"));
  const std::size_t open = FirstCall(complete, "OpenSourceFile", checked);
  const std::size_t after_copy = FirstCall(complete, "WriteStandard", open);
  if (calls > open && calls <= after_copy) return 3;
  return 217;
}

struct Tally {
  int tried = 0;
  int held = 0;
  std::vector<std::string> failures;
};

std::vector<SweepScenario> MemoryScenarios() {
  std::vector<SweepScenario> scenarios = CompleteRuns();
  scenarios.insert(scenarios.end(), SameFileRuns().begin(),
                   SameFileRuns().end());
  SweepScenario missing;
  missing.name = "source missing";
  missing.source_exists = false;
  SweepScenario held;
  held.name = "destination never released";
  held.refused_deletions = -1;
  SweepScenario final_refusal;
  final_refusal.name = "destination refused for good after a refusal";
  final_refusal.refused_deletions = 1;
  final_refusal.refused_for_good = true;
  SweepScenario no_directory;
  no_directory.name = "destination directory missing";
  no_directory.destination_exists = false;
  no_directory.destination_directory_missing = true;
  SweepScenario refused;
  refused.name = "launch refused";
  refused.open_accepted = false;
  SweepScenario unwritable;
  unwritable.name = "standard output unusable";
  unwritable.output_fails = true;
  scenarios.insert(scenarios.end(), {missing, held, final_refusal, no_directory,
                                     refused, unwritable});
  return scenarios;
}

TEST(MemorySweep, EveryAllocationRunningOutKeepsWhatMustHold) {
  Tally total;
  for (const bool stay_out : {false, true}) {
    for (const SweepScenario& scenario : MemoryScenarios()) {
      FakePlatform complete;
      PrepareScenario(scenario, complete);
      std::vector<std::size_t> before;
      watched = &complete;
      calls_before_allocation = &before;
      AllocationCountdown& countdown = Countdown();
      countdown = AllocationCountdown{};
      countdown.observe = NoteAllocation;
      countdown.armed = true;
      const std::uint32_t status = RunProcess(complete);
      countdown.armed = false;
      countdown.observe = nullptr;
      ASSERT_EQ(status, StatusOfRoad(scenario)) << scenario.name;

      Tally tally;
      for (std::size_t number = 1; number <= before.size(); ++number) {
        FakePlatform platform;
        PrepareScenario(scenario, platform);
        std::vector<std::string> seen;
        WatchCalls(platform, seen);
        const std::uint32_t faulted_status =
            RunCounted(platform, static_cast<std::int64_t>(number), stay_out);
        InjectedFault fault;
        fault.any = true;
        fault.expected_status =
            StatusWhereMemoryRunsOut(complete, before, number);
        std::vector<std::string> broken =
            BrokenInvariants(scenario, platform, faulted_status, fault, seen);
        if (!Countdown().ran_out) broken.push_back("memory never ran out");
        ++tally.tried;
        if (broken.empty()) {
          ++tally.held;
        } else {
          for (const std::string& sentence : broken) {
            tally.failures.push_back(
                scenario.name +
                (stay_out ? ", memory gone from" : ", memory out at") +
                " allocation " + std::to_string(number) + " after " +
                std::to_string(before[number - 1]) + " calls (exit " +
                std::to_string(faulted_status) + "): " + sentence);
          }
        }
      }
      std::printf("memory sweep%s: %s: %d allocations tried, %d held\n",
                  stay_out ? " (memory stays out)" : "", scenario.name.c_str(),
                  tally.tried, tally.held);
      total.tried += tally.tried;
      total.held += tally.held;
      total.failures.insert(total.failures.end(), tally.failures.begin(),
                            tally.failures.end());
    }
  }
  std::printf("memory sweep: %d allocation points tried, %d held\n",
              total.tried, total.held);
  for (const std::string& failure : total.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(total.held, total.tried);
}

}  // namespace
}  // namespace copylaunch::test_support
