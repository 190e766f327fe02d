// SPDX-License-Identifier: MIT
#include "commands.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

// Builds the command line for each role and runs it as a timed child process. Arguments reads the
// program paths below, so they must be set before it is called; Run spawns the result and leaves
// judging the exit status to its caller, which RunChecked and CheckSame do by stopping the
// benchmark.
extern char** environ;

namespace bench {

std::string tool_path;
std::string today_path;
std::string streams_path;
std::string phases_path;
std::string floor_path;
bool floors_read_past_cache = false;
std::vector<Command> commands;

namespace {

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> FloorArguments(const char* mode,
                                        const std::string& source,
                                        const std::string& destination) {
  std::vector<std::string> arguments = {floor_path, mode};
  // The floor program looks for this option only directly after the mode, so it must come before
  // the paths.
  if (floors_read_past_cache) arguments.push_back("--source-direct");
  arguments.push_back(source);
  arguments.push_back(destination);
  return arguments;
}

}  // namespace

int IndexOf(Role role) {
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (commands[c].role == role) return static_cast<int>(c);
  }
  return -1;
}

int ExitCode(int status) {
  // A child ended by a signal gets the shell's number for it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Sample Run(const std::vector<std::string>& arguments, int& status) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    // The pointers borrow the strings' own storage, so `arguments` must stay unchanged until the
    // spawn returns.
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only input and output are redirected; standard error stays inherited, so a child's messages
  // still show.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Read after the argument list and file actions are ready, so their setup is not timed.
  const double start = Now();
  const int error =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error instead of setting errno.
  if (error != 0) Fail("cannot start " + arguments[0]);
  rusage usage;
  // A signal can interrupt the wait while the child still runs, so only EINTR tries again.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4 failed");
  }
  Sample sample;
  sample.seconds = Now() - start;
  // Linux gives ru_maxrss in KiB, so it needs no conversion. sync_seconds stays 0 here.
  sample.peak_kib = usage.ru_maxrss;
  return sample;
}

void RunChecked(const std::vector<std::string>& arguments) {
  int status = 0;
  Run(arguments, status);
  if (ExitCode(status) != 0)
    Fail("command failed: " + arguments[0] + " " +
         (arguments.size() > 1 ? arguments[1] : ""));
}

void CheckSame(const std::string& source, const std::string& copy) {
  int status = 0;
  Run({"cmp", "-s", source, copy}, status);
  // cmp exits with 1 for a difference and 2 for trouble such as an unreadable file; both stop
  // here.
  if (ExitCode(status) != 0) Fail("copy differs from its source: " + copy);
}

std::vector<std::string> Arguments(Role role, const std::string& source,
                                   const std::string& destination) {
  switch (role) {
    case Role::Tool:
      return {tool_path, source, destination};
    case Role::Today:
      return {today_path, source, destination};
    case Role::Streams:
      return {streams_path, source, destination};
    case Role::RateFloor:
      return FloorArguments("rate", source, destination);
    case Role::NewFileFloor:
      return FloorArguments("new", source, destination);
    case Role::CloneFloor:
      return FloorArguments("clone", source, destination);
    case Role::Peer:
    case Role::FlushedPeer:
      break;
  }
  const std::string flush = role == Role::FlushedPeer
                                ? " && sync " + ShellQuoted(destination)
                                : std::string();
  // With && a failed copy or flush skips the opener, and its exit code becomes the job's.
  return {"/bin/sh", "-c",
          "cp " + ShellQuoted(source) + " " + ShellQuoted(destination) + flush +
              " && xdg-open " + ShellQuoted(destination)};
}

}  // namespace bench
