// SPDX-License-Identifier: MIT
// What must hold after every run of the tool, whatever failed during it:
// shared by the sweep over the platform calls and the sweep over allocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace copylaunch::test_support {

// How the destination path reaches the source's file, if it does.
enum class SameFile {
  None,
  Spelling,  // the same entry, spelled another way
  HardLink,  // a second name of the source's file
};

// One complete run over the fake: the files it starts from and the answers
// the platform gives.
struct SweepScenario {
  std::string name;
  bool whole_command_line = false;  // split above the seam, as on Windows
  FilePermissions source_permissions = 0644;
  bool destination_exists = true;
  int refused_deletions = 0;
  // After those refusals, one that no wait changes (a read-only mount).
  bool refused_for_good = false;
  std::uint32_t largest_transfer = 0xFFFFFFFF;
  std::string source_bytes = "MZ payload of the program, several parts long";
  bool open_accepted = true;
  bool source_exists = true;
  bool destination_directory_missing = false;
  bool output_fails = false;  // every status line fails to be written
  // The destination is written unnamed and named once whole.
  bool destination_named_on_keeping = false;
  bool own_copy = false;  // the platform copies the file itself
  SameFile destination_is_source = SameFile::None;
};

inline const PathText SweepSource = "/home/user/my tools/source program.exe";
inline const PathText SweepDestination = "/home/user/desktop/fresh copy.exe";
inline const std::string OldDestinationBytes = "an older copy";

// Sets up the files, the command line and the answers of the scenario.
void PrepareScenario(const SweepScenario& scenario, FakePlatform& platform);

// The exit status of the scenario's run when nothing fails.
std::uint32_t StatusOfRoad(const SweepScenario& scenario);

// The fault a run was given, as far as the invariants care.
struct InjectedFault {
  bool any = false;
  std::string call;      // the name of the call that was made to fail
  std::string argument;  // its argument ("out:..." for a status line)
  bool standard_write = false;
  std::size_t position = 0;  // of the failing call in the log
  // When memory ran out, the exit status that belongs to where it ran out.
  std::uint32_t expected_status = 0xFFFFFFFF;
  // When a line of the report itself failed: the report of the same road
  // without the fault, which the one written must begin.
  std::string whole_report;
};

// Every invariant the run broke, each as one sentence; empty when all held.
std::vector<std::string> BrokenInvariants(
    const SweepScenario& scenario, const FakePlatform& platform,
    std::uint32_t status, const InjectedFault& fault,
    const std::vector<std::string>& seen_during_run);

// Checks made while the run goes on, as each call is made: installs itself
// as the platform's before_call and adds what it finds to `broken`.
void WatchCalls(FakePlatform& platform, std::vector<std::string>& broken);

}  // namespace copylaunch::test_support

namespace copylaunch::test_support {

// Complete successful runs, each with an existing destination and a source
// that is not empty.
const std::vector<SweepScenario>& CompleteRuns();

// Runs whose destination reaches the source's own file: by another spelling
// (kept, 2) and as a second hard link (replaced, 0).
const std::vector<SweepScenario>& SameFileRuns();

}  // namespace copylaunch::test_support
