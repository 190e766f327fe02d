// SPDX-License-Identifier: MIT
// Runs the benchmark cases: starts each command as a child, times it from
// spawn to exit, takes its peak resident memory from wait4, checks every copy
// against its source, and prints the table, a CSV and the plot's data.
//
// Usage: driver TOOL STREAMS PHASES WORKDIR OUTDIR
//        driver --file-system NAME TOOL WORKDIR OUTDIR
//
// PHASES is the tool built with a clock on its calls (bench/phase_main.cpp);
// its runs give the phase-by-phase breakdown of the largest sizes. The second
// form measures the tool against the peer job alone on the file system that
// holds WORKDIR, at three sizes, and adds its rows to OUTDIR/file-systems.csv.

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "phases.h"

extern char** environ;

namespace {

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

std::string tool_path;
std::string streams_path;
std::string phases_path;
std::string work;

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

std::vector<std::string> PeerArguments(const std::string& source,
                                       const std::string& destination) {
  return {"/bin/sh", "-c",
          "cp " + ShellQuoted(source) + " " + ShellQuoted(destination) +
              " && xdg-open " + ShellQuoted(destination)};
}

std::vector<std::string> StreamsArguments(const std::string& source,
                                          const std::string& destination) {
  return {streams_path, source, destination};
}

std::vector<Command> commands = {
    {"copylaunch", ToolArguments, "tool"},
    {"peer job", PeerArguments, "peer"},
    {"streams", StreamsArguments, "streams"},
};
// The file-system runs compare the tool with the peer job only.
bool tool_and_peer_only = false;

Summary Summarise(std::vector<Sample> samples) {
  Summary summary;
  summary.runs = static_cast<int>(samples.size());
  std::vector<double> times;
  for (const Sample& sample : samples) {
    times.push_back(sample.seconds);
    summary.peak_kib = std::max(summary.peak_kib, sample.peak_kib);
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  summary.median =
      n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  summary.fastest = times.front();
  summary.slowest = times.back();
  return summary;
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
  for (const double seconds : times) samples.push_back({seconds, 0});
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

// Every command once unmeasured (so each destination is present), then rounds
// in which the commands take turns, the order rotating from round to round.
SizeResult MeasureSize(std::int64_t size, int runs) {
  const std::string source = work + "/source-" + std::to_string(size) + ".bin";
  MakeSource(source, size);
  SizeResult result;
  result.size = size;
  std::vector<std::vector<Sample>> samples(commands.size());
  std::map<std::string, std::vector<Sample>> phase_samples;
  std::vector<std::string> destinations;
  for (const Command& command : commands) {
    destinations.push_back(work + "/dest-" + command.destination_tag + "-" +
                           std::to_string(size) + ".bin");
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    RunChecked(commands[c].arguments(source, destinations[c]));
    CheckSame(source, destinations[c]);
  }
  for (int round = 0; round < runs; ++round) {
    for (std::size_t turn = 0; turn < commands.size(); ++turn) {
      const std::size_t c =
          (turn + static_cast<std::size_t>(round)) % commands.size();
      // Each run starts with no dirty pages left by the one before.
      sync();
      int status = 0;
      samples[c].push_back(
          Run(commands[c].arguments(source, destinations[c]), status));
      if (ExitCode(status) != 0)
        Fail(commands[c].name + " failed on " + SizeText(size));
      CheckSame(source, destinations[c]);
    }
    // The timed tool takes one turn a round after the others, into the
    // tool's destination, so it meets what the tool meets.
    if (size >= PhasesFrom && !phases_path.empty()) {
      sync();
      for (const auto& [name, seconds] : RunPhases(source, destinations[0])) {
        phase_samples[name].push_back({seconds, 0});
      }
      CheckSame(source, destinations[0]);
      ++result.phase_runs;
    }
  }
  for (const auto& command_samples : samples)
    result.by_command.push_back(Summarise(command_samples));
  for (const auto& [name, phase] : phase_samples)
    result.phases[name] = Summarise(phase).median;
  if (!tool_and_peer_only) {
    result.floor = MeasureFloor(size, runs, result.first_touch);
  }
  for (const std::string& destination : destinations)
    unlink(destination.c_str());
  unlink(source.c_str());
  std::fprintf(stderr, "bench: %s done\n", SizeText(size).c_str());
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

// The tool against the peer job on one file system: where the file system
// shares data, cp clones, and so must the tool.
int MeasureFileSystem(const std::string& name, const std::string& out) {
  commands.resize(2);
  tool_and_peer_only = true;
  const int runs = std::max(5, SettingOr("BENCH_RUNS", 7));
  const std::int64_t largest =
      static_cast<std::int64_t>(SettingOr("BENCH_LARGEST_MIB", 1024)) * MiB;
  std::vector<SizeResult> sizes;
  for (const std::int64_t size : {16 * MiB, 256 * MiB, 1024 * MiB}) {
    if (size <= largest) sizes.push_back(MeasureSize(size, runs));
  }
  const std::string csv_path = out + "/file-systems.csv";
  const bool fresh = access(csv_path.c_str(), F_OK) != 0;
  FILE* csv = std::fopen(csv_path.c_str(), "a");
  if (csv == nullptr) Fail("cannot write into " + out);
  if (fresh) {
    std::fprintf(csv,
                 "file_system,size_bytes,runs,tool_median_s,peer_median_s,"
                 "ratio,tool_peak_rss_kib\n");
  }
  std::printf("\nfile system: %s\n", name.c_str());
  std::printf("  %-8s %5s %11s %11s %8s %10s\n", "size", "runs", "tool s",
              "peer s", "ratio", "peak MiB");
  double worst = 0;
  long clone_peak = 0;
  for (const SizeResult& result : sizes) {
    const Summary& tool = result.by_command[0];
    const Summary& peer = result.by_command[1];
    const double ratio = Ratio(tool.median, peer.median);
    worst = std::max(worst, ratio);
    clone_peak = std::max(clone_peak, tool.peak_kib);
    std::fprintf(csv, "%s,%lld,%d,%.6f,%.6f,%.4f,%ld\n", name.c_str(),
                 static_cast<long long>(result.size), tool.runs, tool.median,
                 peer.median, ratio, tool.peak_kib);
    std::printf("  %-8s %5d %11.4f %11.4f %8.2f %10.1f\n",
                SizeText(result.size).c_str(), tool.runs, tool.median,
                peer.median, ratio, static_cast<double>(tool.peak_kib) / 1024);
  }
  std::fclose(csv);
  const double peak_mib = static_cast<double>(clone_peak) / 1024;
  char detail[96];
  auto goal = [&name](const char* what, bool met, const char* detail_text) {
    std::printf("  goal %-6s %-40s %-4s %s\n", name.c_str(), what,
                met ? "met" : "MISS", detail_text);
  };
  // cp clones on these: the tool must clone too, and hold no block.
  if (name == "btrfs" || name == "xfs") {
    std::snprintf(detail, sizeof detail, "%.2f at worst", worst);
    goal("copylaunch / peer job <= 1.0 at every size", worst <= 1.0, detail);
    std::snprintf(detail, sizeof detail, "%.1f MiB", peak_mib);
    goal("peak RSS of a clone <= 16 MiB", peak_mib <= 16, detail);
  }
  if (name == "tmpfs") {
    double large_worst = 0;
    for (const SizeResult& result : sizes) {
      if (result.size >= 256 * MiB) {
        large_worst = std::max(large_worst, Ratio(result.by_command[0].median,
                                                  result.by_command[1].median));
      }
    }
    std::snprintf(detail, sizeof detail, "%.2f at worst", large_worst);
    goal("copylaunch / peer job <= 1.0 from 256 MiB", large_worst <= 1.0,
         detail);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--file-system") {
    tool_path = argv[3];
    work = argv[4];
    return MeasureFileSystem(argv[2], argv[5]);
  }
  if (argc != 6) Fail("usage: driver TOOL STREAMS PHASES WORKDIR OUTDIR");
  tool_path = argv[1];
  streams_path = argv[2];
  phases_path = argv[3];
  work = argv[4];
  const std::string out = argv[5];
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                       ? CPU_COUNT(&allowed)
                       : 0;
  const int runs = std::max(5, SettingOr("BENCH_RUNS", 7));
  const int small_runs = std::max(5, SettingOr("BENCH_SMALL_RUNS", 31));
  const int retry_runs = std::max(1, SettingOr("BENCH_RETRY_RUNS", 3));
  const std::int64_t largest =
      static_cast<std::int64_t>(SettingOr("BENCH_LARGEST_MIB", 1024)) * MiB;

  std::vector<SizeResult> sweep;
  sweep.push_back(MeasureSize(4 * KiB, small_runs));
  for (std::int64_t size = MiB; size <= largest; size *= 4)
    sweep.push_back(MeasureSize(size, runs));

  std::string stuck_folder = work + "/stuck";
  std::string stuck;
  std::vector<Sample> retry_samples;
  bool retry_measured = false;
  if (MakeStuckDestination(stuck_folder, stuck)) {
    const std::string source = work + "/retry-source.bin";
    MakeSource(source, 4 * KiB);
    for (int run = 0; run < retry_runs; ++run) {
      int status = 0;
      retry_samples.push_back(Run(ToolArguments(source, stuck), status));
      if (ExitCode(status) != 2)
        Fail("the stuck destination did not end the run with exit code 2");
    }
    unlink(source.c_str());
    retry_measured = true;
  }
  ReleaseStuckDestination(stuck_folder, stuck);

  // CSV and the plot's data.
  FILE* csv = std::fopen((out + "/results.csv").c_str(), "w");
  FILE* plot = std::fopen((out + "/throughput.dat").c_str(), "w");
  if (csv == nullptr || plot == nullptr) Fail("cannot write into " + out);
  std::fprintf(csv,
               "case,size_bytes,command,runs,median_s,fastest_s,slowest_s,peak_"
               "rss_kib,throughput_mib_s\n");
  std::fprintf(plot,
               "# size_mib copylaunch peer_job streams memory_floor "
               "fresh_memory (MiB/s)\n");
  for (const SizeResult& result : sweep) {
    const double mib = static_cast<double>(result.size) / MiB;
    const std::string name = result.size == 4 * KiB   ? "small"
                             : result.size == largest ? "large"
                                                      : "sweep";
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Summary& s = result.by_command[c];
      std::fprintf(csv, "%s,%lld,%s,%d,%.6f,%.6f,%.6f,%ld,%.1f\n", name.c_str(),
                   static_cast<long long>(result.size),
                   commands[c].name.c_str(), s.runs, s.median, s.fastest,
                   s.slowest, s.peak_kib, mib / s.median);
    }
    std::fprintf(csv, "%s,%lld,memory floor,%d,%.6f,%.6f,%.6f,,%.1f\n",
                 name.c_str(), static_cast<long long>(result.size),
                 result.floor.runs, result.floor.median, result.floor.fastest,
                 result.floor.slowest, mib / result.floor.median);
    if (result.size >= MiB) {
      std::fprintf(plot, "%g %.1f %.1f %.1f %.1f %.1f\n", mib,
                   mib / result.by_command[0].median,
                   mib / result.by_command[1].median,
                   mib / result.by_command[2].median, mib / result.floor.median,
                   mib / result.first_touch);
    }
  }
  Summary retry;
  if (retry_measured) {
    retry = Summarise(retry_samples);
    std::fprintf(csv, "retry,4096,copylaunch,%d,%.6f,%.6f,%.6f,%ld,\n",
                 retry.runs, retry.median, retry.fastest, retry.slowest,
                 retry.peak_kib);
  }
  std::fclose(csv);
  std::fclose(plot);

  // The table.
  std::printf("cpus: %d usable by the runs\n\n", cpus);
  std::printf("%-8s %-8s %-12s %5s %11s %10s %8s %8s %8s\n", "case", "size",
              "command", "runs", "median s", "peak MiB", "vs peer", "vs strm",
              "vs floor");
  for (const SizeResult& result : sweep) {
    const std::string name = result.size == 4 * KiB   ? "small"
                             : result.size == largest ? "large"
                                                      : "sweep";
    const double peer = result.by_command[1].median;
    const double streams = result.by_command[2].median;
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Summary& s = result.by_command[c];
      std::printf("%-8s %-8s %-12s %5d %11.4f %10.1f %8.2f %8.2f %8.2f\n",
                  name.c_str(), SizeText(result.size).c_str(),
                  commands[c].name.c_str(), s.runs, s.median,
                  static_cast<double>(s.peak_kib) / 1024, Ratio(s.median, peer),
                  Ratio(s.median, streams),
                  Ratio(s.median, result.floor.median));
    }
    std::printf("%-8s %-8s %-12s %5d %11.4f %10s %8.2f %8.2f %8.2f\n",
                name.c_str(), SizeText(result.size).c_str(), "memory floor",
                result.floor.runs, result.floor.median, "-",
                Ratio(result.floor.median, peer),
                Ratio(result.floor.median, streams), 1.0);
    std::printf("%-8s %-8s %-12s %5d %11.4f %10s %8.2f %8.2f %8.2f\n",
                name.c_str(), SizeText(result.size).c_str(), "fresh memory", 1,
                result.first_touch, "-", Ratio(result.first_touch, peer),
                Ratio(result.first_touch, streams),
                Ratio(result.first_touch, result.floor.median));
  }
  if (retry_measured) {
    std::printf("%-8s %-8s %-12s %5d %11.4f %10.1f %8s %8s %8s\n", "retry",
                "4 KiB", "copylaunch", retry.runs, retry.median,
                static_cast<double>(retry.peak_kib) / 1024, "-", "-", "-");
  } else {
    std::printf(
        "retry: no destination here can be made to refuse deletion; not "
        "measured\n");
  }

  // The phases, against the floor's two copies of the size.
  FILE* phases_csv = std::fopen((out + "/phases.csv").c_str(), "w");
  if (phases_csv == nullptr) Fail("cannot write into " + out);
  std::fprintf(phases_csv, "size_bytes,phase,runs,median_s\n");
  for (const SizeResult& result : sweep) {
    if (result.phases.empty()) continue;
    const double whole = result.phases.at("whole-run");
    std::printf(
        "\nphases at %s (timed tool, median of %d runs; floor %.4f s "
        "for two copies)\n",
        SizeText(result.size).c_str(), result.phase_runs, result.floor.median);
    for (const std::string& name : PhaseOrder()) {
      const auto found = result.phases.find(name);
      if (found == result.phases.end()) continue;
      std::fprintf(phases_csv, "%lld,%s,%d,%.6f\n",
                   static_cast<long long>(result.size), name.c_str(),
                   result.phase_runs, found->second);
      std::printf("  %-18s %9.4f s %6.1f %%  %6.2f x one copy\n", name.c_str(),
                  found->second, 100 * Ratio(found->second, whole),
                  Ratio(found->second, result.floor.median / 2));
    }
  }
  std::fclose(phases_csv);

  // The goals.
  const SizeResult& small = sweep.front();
  const SizeResult& large = sweep.back();
  auto tool_over_peer = [](const SizeResult& result) {
    return Ratio(result.by_command[0].median, result.by_command[1].median);
  };
  const double large_peer = tool_over_peer(large);
  const double large_streams =
      Ratio(large.by_command[0].median, large.by_command[2].median);
  const double small_peer = tool_over_peer(small);
  double worst_peer = 0;
  std::int64_t worst_size = 0;
  const SizeResult* quarter = nullptr;
  for (const SizeResult& result : sweep) {
    if (result.size < MiB) continue;
    if (result.size == 256 * MiB) quarter = &result;
    if (tool_over_peer(result) > worst_peer) {
      worst_peer = tool_over_peer(result);
      worst_size = result.size;
    }
  }
  const double peak_mib =
      static_cast<double>(large.by_command[0].peak_kib) / 1024;
  const double peak_limit = static_cast<double>(large.size) / MiB + 16;
  std::printf("\ngoals (%d cpus)\n", cpus);
  auto goal = [](const char* what, bool met, const std::string& detail) {
    std::printf("  %-48s %-4s %s\n", what, met ? "met" : "MISS",
                detail.c_str());
  };
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.2f", large_peer);
  goal("large: copylaunch / peer job <= 0.50", large_peer <= 0.50, detail);
  std::snprintf(detail, sizeof detail, "%.2f", large_streams);
  goal("large: copylaunch / streams <= 0.35", large_streams <= 0.35, detail);
  if (quarter != nullptr) {
    std::snprintf(detail, sizeof detail, "%.2f", tool_over_peer(*quarter));
    goal("256 MiB: copylaunch / peer job <= 0.70",
         tool_over_peer(*quarter) <= 0.70, detail);
  }
  std::snprintf(detail, sizeof detail, "%.2f at worst, at %s", worst_peer,
                SizeText(worst_size).c_str());
  goal("1 MiB and up: copylaunch / peer job <= 0.90", worst_peer <= 0.90,
       detail);
  std::snprintf(detail, sizeof detail, "%.2f", small_peer);
  goal("small: copylaunch / peer job <= 0.60", small_peer <= 0.60, detail);
  std::snprintf(detail, sizeof detail, "%.1f MiB of at most %.0f", peak_mib,
                peak_limit);
  goal("memory: peak RSS <= size + 16 MiB", peak_mib <= peak_limit, detail);
  if (retry_measured) {
    const double off = (retry.median - RetryPauses) / RetryPauses;
    std::snprintf(detail, sizeof detail, "%.3f s, %+.2f %% of 9.9 s",
                  retry.median, off * 100);
    goal("retry: within 2 % of 9.9 s", off >= -0.02 && off <= 0.02, detail);
  }
  std::printf("  %-48s      %.2f x (%.4f s against %.4f s)\n",
              "large: copylaunch / memory floor",
              Ratio(large.by_command[0].median, large.floor.median),
              large.by_command[0].median, large.floor.median);
  return 0;
}
