// SPDX-License-Identifier: MIT
#include "rounds.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phases.h"

extern char** environ;

namespace bench {

std::string tool_path;
std::string today_path;
std::string streams_path;
std::string phases_path;
std::string work;
std::vector<Command> commands;

int SettingOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Starts the program with its output on /dev/null and waits for it.
Sample Run(const std::vector<std::string>& arguments, int& status) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const double start = Now();
  const int error =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + arguments[0]);
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4 failed");
  }
  Sample sample;
  sample.seconds = Now() - start;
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
  if (ExitCode(status) != 0) Fail("copy differs from its source: " + copy);
}

std::vector<std::string> ToolArguments(const std::string& source,
                                       const std::string& destination) {
  return {tool_path, source, destination};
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
    case Role::Peer:
    case Role::FlushedPeer:
      break;
  }
  const std::string flush = role == Role::FlushedPeer
                                ? " && sync " + ShellQuoted(destination)
                                : std::string();
  return {"/bin/sh", "-c",
          "cp " + ShellQuoted(source) + " " + ShellQuoted(destination) + flush +
              " && xdg-open " + ShellQuoted(destination)};
}

int IndexOf(Role role) {
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (commands[c].role == role) return static_cast<int>(c);
  }
  return -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Summary Summarise(const std::vector<Sample>& samples) {
  Summary summary;
  summary.runs = static_cast<int>(samples.size());
  std::vector<double> times;
  std::vector<double> syncs;
  for (const Sample& sample : samples) {
    times.push_back(sample.seconds);
    syncs.push_back(sample.sync_seconds);
    summary.peak_kib = std::max(summary.peak_kib, sample.peak_kib);
  }
  summary.median = Median(times);
  summary.sync_median = Median(syncs);
  summary.fastest = *std::min_element(times.begin(), times.end());
  summary.slowest = *std::max_element(times.begin(), times.end());
  return summary;
}

bool CanDropCaches(std::string& why) {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) {
    why = std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

// Written back first, as only clean pages are dropped.
void DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0 || write(fd, "3\n", 2) != 2) Fail("cannot drop the caches");
  close(fd);
}

void CopyLocally(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) Fail("cannot copy " + from + " to " + to);
  std::vector<char> chunk(MiB);
  for (;;) {
    const ssize_t got = read(in, chunk.data(), chunk.size());
    if (got < 0) Fail("cannot read " + from);
    if (got == 0) break;
    if (write(out, chunk.data(), static_cast<std::size_t>(got)) != got)
      Fail("cannot write " + to);
  }
  close(in);
  close(out);
}

// Pseudo-random bytes, so no layer can shortcut zeros or repeats.
void MakeSource(const std::string& path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  std::vector<std::uint64_t> chunk(MiB / 8);
  std::uint64_t state =
      0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(size);
  for (std::int64_t done = 0; done < size;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::int64_t part = std::min<std::int64_t>(size - done, MiB);
    if (write(fd, chunk.data(), static_cast<std::size_t>(part)) != part)
      Fail("cannot write " + path);
    done += part;
  }
  close(fd);
}

char* MapTouched(std::int64_t size) {
  void* block =
      mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) Fail("out of memory for the floor");
  madvise(block, static_cast<std::size_t>(size), MADV_HUGEPAGE);
  std::memset(block, 1, static_cast<std::size_t>(size));
  return static_cast<char*>(block);
}

// What memory bandwidth alone costs the job: the bytes copied twice, as from
// the page cache into the block and from the block into the page cache. It
// runs in a child of its own: a child's peak memory counts the peak of the
// process it was started from, which must stay small.
Summary MeasureFloor(std::int64_t size, int runs, double& first_touch) {
  int channel[2];
  if (pipe(channel) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(channel[0]);
    const double touch_start = Now();
    char* first = MapTouched(size);
    const double touch = Now() - touch_start;
    char* second = MapTouched(size);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const double start = Now();
      std::memcpy(second, first, static_cast<std::size_t>(size));
      std::memcpy(first, second, static_cast<std::size_t>(size));
      times.push_back(Now() - start);
    }
    times.push_back(touch);
    const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
    _exit(write(channel[1], times.data(), static_cast<std::size_t>(bytes)) ==
                  bytes
              ? 0
              : 1);
  }
  close(channel[1]);
  std::vector<double> times(static_cast<std::size_t>(runs) + 1);
  const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
  ssize_t got = 0;
  while (got < bytes) {
    const ssize_t part =
        read(channel[0], reinterpret_cast<char*>(times.data()) + got,
             static_cast<std::size_t>(bytes - got));
    if (part <= 0) break;
    got += part;
  }
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != bytes || ExitCode(status) != 0)
    Fail("the floor measurement failed");
  first_touch = times.back();
  times.pop_back();
  std::vector<Sample> samples;
  for (const double seconds : times) samples.push_back({seconds, 0, 0});
  return Summarise(samples);
}

std::string SizeText(std::int64_t size) {
  char text[32];
  if (size >= 1024 * MiB) {
    std::snprintf(text, sizeof text, "%lld GiB",
                  static_cast<long long>(size / (1024 * MiB)));
  } else if (size >= MiB) {
    std::snprintf(text, sizeof text, "%lld MiB",
                  static_cast<long long>(size / MiB));
  } else {
    std::snprintf(text, sizeof text, "%lld KiB",
                  static_cast<long long>(size / KiB));
  }
  return text;
}

// The phases in the order the tool passes through them, with the time
// outside every clocked call just before the whole run.
std::vector<std::string> PhaseOrder() {
  std::vector<std::string> order(std::begin(copylaunch::PhaseNames),
                                 std::end(copylaunch::PhaseNames));
  order.insert(order.end() - 1, "outside the calls");
  return order;
}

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

// Each destination made once (by an unmeasured run of each command, or a
// local copy), so every timed run deletes a file of the size; then rounds in
// which the commands take turns, the order changing from round to round.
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
      const int tool = IndexOf(Role::Tool);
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
  if (setup.floor) {
    result.floor = MeasureFloor(size, runs, result.first_touch);
  }
  for (const std::string& destination : local_destinations)
    unlink(destination.c_str());
  unlink(local_source.c_str());
  std::fprintf(stderr, "bench: %s %s done\n", setup.name.c_str(),
               SizeText(size).c_str());
  return result;
}

// A destination that never lets go: an immutable file, which not even root
// can delete; without that attribute, a folder without write permission,
// which holds for anyone but root.
bool MakeStuckDestination(const std::string& folder, std::string& destination) {
  mkdir(folder.c_str(), 0755);
  destination = folder + "/stuck.bin";
  const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  close(fd);
  int status = 0;
  Run({"chattr", "+i", destination}, status);
  if (ExitCode(status) != 0 && getuid() != 0) chmod(folder.c_str(), 0555);
  // An attempt that succeeds shows the destination cannot be made to stay.
  if (unlink(destination.c_str()) == 0) return false;
  return true;
}

void ReleaseStuckDestination(const std::string& folder,
                             const std::string& destination) {
  int status = 0;
  Run({"chattr", "-i", destination}, status);
  chmod(folder.c_str(), 0755);
  unlink(destination.c_str());
  rmdir(folder.c_str());
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace bench
