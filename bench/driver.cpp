// SPDX-License-Identifier: MIT
// Runs one case of the benchmark and prints its table and goal lines; adds
// its rows to results.csv and its goal lines to goals.txt.
//
// Usage: driver CASE --tool PATH [--today PATH] [--streams PATH]
//          [--phases PATH] [--floor PATH] --folder DIR [--local DIR]
//          [--dest-folder DIR] --label TEXT --work DIR --out DIR
//        driver CASE --skip WHY ...   (the goal line of a case not measured)
//
// CASE is warm, cold, fastdisk, tmpfs, btrfs, xfs, share, fromshare,
// retry, manyfiles, manyshare or sparse. The commands read the sources in
// --folder and write the destinations there or in --dest-folder, which the
// driver reaches as they do; --local is --folder as the driver reaches it
// without the share in between. --today is the tool as built from the baseline
// revision, run as a third command beside the tool and the peer job. --streams
// (the plain streams program) and --phases (the tool with a clock on its calls,
// bench/phase_main.cpp) are run in the warm case only. --floor
// (bench/disk_floor.cpp) gives the floors, run as commands in every case.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "goals.h"
#include "many_files.h"
#include "platform/linux/opener.h"
#include "rounds.h"
#include "setup.h"
#include "sparse.h"
#include "table.h"

using namespace bench;

namespace {

int SettingOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct Options {
  std::string case_name;
  std::string folder;
  std::string local;
  std::string dest_folder;
  std::string label;
  std::string out;
  // Set when run.sh could not make the case: only the line saying so.
  std::string skip;
};

Options Parse(int argc, char** argv) {
  if (argc < 2) Fail("usage: driver CASE --tool PATH ... (see driver.cpp)");
  Options options;
  options.case_name = argv[1];
  for (int i = 2; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) Fail("no value after " + flag);
    const std::string value = argv[i + 1];
    if (flag == "--tool") {
      tool_path = value;
    } else if (flag == "--today") {
      today_path = value;
    } else if (flag == "--streams") {
      streams_path = value;
    } else if (flag == "--phases") {
      phases_path = value;
    } else if (flag == "--floor") {
      floor_path = value;
    } else if (flag == "--folder") {
      options.folder = value;
    } else if (flag == "--local") {
      options.local = value;
    } else if (flag == "--dest-folder") {
      options.dest_folder = value;
    } else if (flag == "--skip") {
      options.skip = value;
    } else if (flag == "--label") {
      options.label = value;
    } else if (flag == "--work") {
      work = value;
    } else if (flag == "--out") {
      options.out = value;
    } else {
      Fail("unknown option " + flag);
    }
  }
  if (tool_path.empty() || options.folder.empty() || work.empty() ||
      options.out.empty())
    Fail("driver needs --tool, --folder, --work and --out");
  if (options.local.empty()) options.local = options.folder;
  return options;
}

int Cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0
             ? CPU_COUNT(&allowed)
             : 0;
}

void MeasureRetry(CaseResults& results) {
  std::string stuck_folder = work + "/stuck";
  std::string stuck;
  const int retry_runs = std::max(1, SettingOr("BENCH_RETRY_RUNS", 3));
  std::vector<Sample> samples;
  if (MakeStuckDestination(stuck_folder, stuck, results.retry_final)) {
    const std::string source = work + "/retry-source.bin";
    MakeSource(source, 4 * KiB);
    for (int run = 0; run < retry_runs; ++run) {
      int status = 0;
      samples.push_back(Run(Arguments(Role::Tool, source, stuck), status));
      if (ExitCode(status) != 2)
        Fail("the stuck destination did not end the run with exit code 2");
    }
    unlink(source.c_str());
    results.retry_measured = true;
    results.retry = Summarise(samples);
  }
  ReleaseStuckDestination(stuck_folder, stuck);
}

// The opener the tool asks first, found on PATH as the tool finds it, started
// on a file of the case's folder and waited for, as the tool's run does after
// the copy.
Summary MeasureOpener(const Place& folder) {
  const std::string file = folder.seen + "/opener-target.bin";
  std::vector<std::string> arguments;
  std::string program;
  if (copylaunch::linux_platform::FindOnPath("gio", program)) {
    arguments = {program, "open", file};
  } else if (copylaunch::linux_platform::FindOnPath("xdg-open", program)) {
    arguments = {program, file};
  } else {
    return Summary{};
  }
  MakeSource(folder.local + "/opener-target.bin", 4 * KiB);
  std::vector<Sample> samples;
  for (int run = 0; run < 31; ++run) {
    int status = 0;
    samples.push_back(Run(arguments, status));
  }
  unlink((folder.local + "/opener-target.bin").c_str());
  return Summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const std::string& name = options.case_name;
  CaseResults results;
  results.setup.name = name;
  results.setup.sources = {options.folder, options.local};
  // A destination folder of its own is one the driver reaches as the
  // commands do; without one, the destinations go beside the sources.
  results.setup.destinations =
      options.dest_folder.empty()
          ? results.setup.sources
          : Place{options.dest_folder, options.dest_folder};
  results.label = options.label;
  results.cpus = Cpus();
  const std::int64_t largest =
      static_cast<std::int64_t>(SettingOr("BENCH_LARGEST_MIB", 1024)) * MiB;

  if (!options.skip.empty()) {
    PrintSkipped(name, options.skip, options.out);
    return 0;
  }
  if (name == "manyfiles" || name == "manyshare") {
    // A folder of a program's size on a disk, and of a share's.
    const int files = name == "manyfiles"
                          ? SettingOr("BENCH_MANY_FILES", 100000)
                          : SettingOr("BENCH_MANY_SHARE_FILES", 20000);
    MeasureManyFiles(name, options.label, {options.folder, options.local},
                     files, std::max(3, SettingOr("BENCH_MANY_RUNS", 21)),
                     options.out);
    return 0;
  }
  if (name == "sparse") {
    MeasureSparse(name, options.label, {options.folder, options.local},
                  std::max(3, SettingOr("BENCH_SPARSE_RUNS", 7)), options.out);
    return 0;
  }
  if (name == "retry") {
    MeasureRetry(results);
    if (!results.retry_measured) {
      PrintSkipped(name, "no destination here can be made to refuse deletion",
                   options.out);
      return 0;
    }
    PrintCase(results);
    AppendResults(results, options.out);
    PrintGoals(results, options.out);
    return 0;
  }

  commands = {{Role::Tool, "copylaunch", "tool"},
              {Role::Peer, "peer job", "peer"},
              {Role::FlushedPeer, "flushed peer job", "flushed"}};
  if (!today_path.empty())
    commands.push_back({Role::Today, "today's tool", "today"});
  if (!floor_path.empty()) {
    commands.push_back({Role::RateFloor, "write-rate floor", "rate"});
    commands.push_back({Role::NewFileFloor, "new-file floor", "newfile"});
    if (name == "btrfs" || name == "xfs")
      commands.push_back({Role::CloneFloor, "clone floor", "clone"});
  }

  // Sizes and rounds: each size's runs, smallest first.
  std::vector<std::pair<std::int64_t, int>> plan;
  const int runs = std::max(3, SettingOr("BENCH_RUNS", 7));
  auto sizes = [&](std::initializer_list<std::int64_t> list, int rounds) {
    for (const std::int64_t size : list) {
      if (size <= largest) plan.push_back({size, rounds});
    }
  };
  // 4 KiB, then 1 MiB up by factors of 4.
  auto every_size = [&] {
    plan.push_back({4 * KiB, std::max(3, SettingOr("BENCH_SMALL_RUNS", 31))});
    for (std::int64_t size = MiB; size <= largest; size *= 4)
      plan.push_back({size, runs});
  };
  if (name == "warm") {
    results.setup.memory_floor = true;
    results.setup.phases = true;
    if (!streams_path.empty())
      commands.push_back({Role::Streams, "streams", "streams"});
    every_size();
  } else if (name == "fastdisk") {
    every_size();
  } else if (name == "cold") {
    std::string why;
    if (!CanDropCaches(why)) {
      PrintSkipped(name, "the page cache cannot be dropped here (" + why + ")",
                   options.out);
      return 0;
    }
    results.setup.cold = true;
    floors_read_past_cache = true;
    sizes({16 * MiB, 256 * MiB, 1024 * MiB},
          std::max(3, SettingOr("BENCH_COLD_RUNS", 5)));
  } else if (name == "tmpfs") {
    sizes({16 * MiB, 64 * MiB, 256 * MiB, 1024 * MiB}, runs);
  } else if (name == "btrfs" || name == "xfs") {
    sizes({16 * MiB, 256 * MiB, 1024 * MiB}, runs);
  } else if (name == "share" || name == "fromshare") {
    results.setup.prime_locally = true;
    sizes({16 * MiB, 256 * MiB, 1024 * MiB},
          std::max(3, SettingOr("BENCH_SHARE_RUNS", 5)));
  } else {
    Fail("unknown case " + name);
  }

  results.opener = MeasureOpener(results.setup.destinations);
  for (const auto& [size, rounds] : plan)
    results.sizes.push_back(MeasureSize(results.setup, size, rounds));

  PrintCase(results);
  AppendResults(results, options.out);
  if (name == "warm") {
    WriteThroughput(results, options.out);
    WritePhases(results, options.out);
  }
  PrintGoals(results, options.out);
  return 0;
}
