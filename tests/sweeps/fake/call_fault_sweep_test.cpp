// SPDX-License-Identifier: MIT
// Runs the whole process once for every call of a complete run, with that one
// call failing (and, for reads and writes, coming up short by one byte or
// delivering nothing), and checks what must hold after every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "run/run_sequence.h"
#include "support/fake_platform.h"
#include "sweeps/fake/sweep_invariants.h"

namespace copylaunch::test_support {
namespace {

const char* FaultName(Fault kind) {
  switch (kind) {
    case Fault::Fail:
      return "failing";
    case Fault::ShortByOne:
      return "short by one";
    case Fault::Nothing:
      return "delivering nothing";
    default:
      return "none";
  }
}

// Counts judged runs, the one without a fault included. failures takes one entry per broken
// sentence, so it can grow longer than tried minus held.
struct Tally {
  int tried = 0;
  int held = 0;
  std::vector<std::string> failures;
};

void Judge(Tally& tally, const std::string& what,
           const std::vector<std::string>& broken) {
  ++tally.tried;
  if (broken.empty()) {
    ++tally.held;
    return;
  }
  for (const std::string& sentence : broken) {
    tally.failures.push_back(what + ": " + sentence);
  }
}

TEST(FaultSweep, EveryFailingCallKeepsWhatMustHold) {
  // Beside the complete runs, the road on which every status line fails, so
  // that the report's own lines fail in turn too.
  std::vector<SweepScenario> scenarios = CompleteRuns();
  scenarios.insert(scenarios.end(), SameFileRuns().begin(),
                   SameFileRuns().end());
  SweepScenario unwritable;
  unwritable.name = "standard output unusable";
  unwritable.output_fails = true;
  scenarios.push_back(unwritable);

  Tally total;
  std::set<std::string> names_made;
  for (const SweepScenario& scenario : scenarios) {
    FakePlatform complete;
    PrepareScenario(scenario, complete);
    std::vector<std::string> seen;
    WatchCalls(complete, seen);
    const std::uint32_t status = RunProcess(complete);
    // The positions below are taken from this run, so a wrong status here ends the whole test
    // instead of sweeping the wrong road.
    ASSERT_EQ(status, StatusOfRoad(scenario)) << scenario.name;
    for (const FakeCall& call : complete.calls) names_made.insert(call.name);
    Tally tally;
    Judge(tally, scenario.name + ", no fault",
          BrokenInvariants(scenario, complete, status, {}, seen));

    // Each position is an index into the calls of the complete run. It names the same call in a
    // faulted run only while both make the same calls up to there, which is checked after each
    // run.
    for (std::size_t position = 0; position < complete.calls.size();
         ++position) {
      const FakeCall& call = complete.calls[position];
      if (CallsThatCanFail.count(call.name) == 0) continue;
      std::vector<Fault> kinds = {Fault::Fail};
      // A read or write is tried three times at its position, once for each kind; the other calls
      // that can fail get Fault::Fail alone.
      if (CallsThatCanComeUpShort.count(call.name) != 0) {
        kinds.push_back(Fault::ShortByOne);
        kinds.push_back(Fault::Nothing);
      }
      for (const Fault kind : kinds) {
        FakePlatform platform;
        PrepareScenario(scenario, platform);
        std::vector<std::string> seen_here;
        WatchCalls(platform, seen_here);
        // PrepareScenario may already have set a fault, as it does for unusable standard output.
        // It is kept and asked at the other positions, so the scenario's own failures stay in
        // force beside the injected one.
        const auto road = platform.fault;
        platform.fault = [road, position, kind](const FakeCall& made,
                                                std::size_t at) {
          if (at == position) return kind;
          // An empty std::function throws when called, so a scenario without a fault of its own is
          // tested for first.
          return road ? road(made, at) : Fault::None;
        };
        const std::uint32_t faulted_status = RunProcess(platform);

        InjectedFault fault;
        fault.any = true;
        fault.call = call.name;
        fault.argument = call.argument;
        fault.standard_write = call.name == "WriteStandard";
        fault.position = position;
        // When the injected fault hits a write of the report, the torn report is compared with the
        // start of this full one.
        fault.whole_report = complete.error;
        std::vector<std::string> broken = BrokenInvariants(
            scenario, platform, faulted_status, fault, seen_here);
        // The size is tested first, because a run that stopped early has no call at this position
        // to compare.
        if (platform.calls.size() <= position ||
            platform.calls[position].Text() != call.Text()) {
          broken.push_back("the run took another road before the fault");
        }
        Judge(tally,
              scenario.name + ", call " + std::to_string(position) + " " +
                  call.Text() + " " + FaultName(kind) + " (exit " +
                  std::to_string(faulted_status) + ")",
              broken);
      }
    }
    std::printf("fault sweep: %s: %zu calls, %d fault points tried, %d held\n",
                scenario.name.c_str(), complete.calls.size(), tally.tried,
                tally.held);
    total.tried += tally.tried;
    total.held += tally.held;
    total.failures.insert(total.failures.end(), tally.failures.begin(),
                          tally.failures.end());
  }
  std::printf("fault sweep: %d fault points tried, %d held\n", total.tried,
              total.held);
  for (const std::string& failure : total.failures) {
    ADD_FAILURE() << failure;
  }
  // A name that can fail but turns up in no complete run would leave its failures untried without
  // a sign, so it fails the test here.
  for (const std::string& name : CallsThatCanFail) {
    if (names_made.count(name) == 0) {
      ADD_FAILURE() << name << " can fail, but no run of the sweep made it";
    }
  }
  EXPECT_EQ(total.held, total.tried);
}

}  // namespace
}  // namespace copylaunch::test_support
