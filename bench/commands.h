// SPDX-License-Identifier: MIT
// The commands the rounds time: which program each role runs, and one run
// started as a child, timed from spawn to exit, its peak resident memory
// taken from wait4.
#pragma once

#include <string>
#include <vector>

#include "basics.h"

namespace bench {

// What a command is to the goals: the tool under test, the job it is held
// against, that job with the copy flushed (the tool's promise by hand), the
// tool as built from the baseline revision, the plain streams program, or
// one of the floors (bench/disk_floor.cpp): the disk's own write rate, the
// least a new durable file costs, a clone made durable.
enum class Role {
  Tool,
  Peer,
  FlushedPeer,
  Today,
  Streams,
  RateFloor,
  NewFileFloor,
  CloneFloor
};

struct Command {
  Role role;
  std::string name;
  std::string destination_tag;
};

// The programs, set once by main; all but tool_path may be empty.
extern std::string tool_path;
extern std::string today_path;
extern std::string streams_path;
extern std::string phases_path;
extern std::string floor_path;
// The floors read the source past the page cache (the cold case).
extern bool floors_read_past_cache;
// The commands measured, in the order of the table.
extern std::vector<Command> commands;

// The index of the command with the role in `commands`, or -1.
int IndexOf(Role role);
int ExitCode(int status);
// Starts the program with its output on /dev/null and waits for it.
Sample Run(const std::vector<std::string>& arguments, int& status);
// Runs it and stops the benchmark unless it ends with exit code 0.
void RunChecked(const std::vector<std::string>& arguments);
// Stops the benchmark unless the copy has its source's bytes.
void CheckSame(const std::string& source, const std::string& copy);
// The command line of the role copying the source to the destination.
std::vector<std::string> Arguments(Role role, const std::string& source,
                                   const std::string& destination);

}  // namespace bench
