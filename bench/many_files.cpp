// SPDX-License-Identifier: MIT
// A small copy into a folder of many files, an empty folder, and the
// baseline tool.
#include "many_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "commands.h"
#include "goals.h"
#include "setup.h"

namespace bench {
namespace {

constexpr std::int64_t CopySize = 4 * KiB;
// At most this much slower in the full folder, and than the baseline there.
constexpr double ManyFilesLimit = 1.10;

struct Timed {
  const char* name;
  Role role;
  std::string folder;  // the last part: "many" or "empty"
  std::vector<Sample> samples;
};

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    Fail("cannot make " + path);
}

void FillFolder(const std::string& path, int files) {
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/program-%06d.bin", i);
    const int fd = open((path + name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) Fail("cannot make the files of " + path);
    close(fd);
  }
}

}  // namespace

void MeasureManyFiles(const std::string& case_name, const std::string& label,
                      const Place& place, int files, int rounds,
                      const std::string& out) {
  MakeFolder(place.local + "/many");
  MakeFolder(place.local + "/empty");
  FillFolder(place.local + "/many", files);
  MakeSource(place.local + "/source.bin", CopySize);
  std::vector<Timed> timed = {
      {"copylaunch, many files", Role::Tool, "many", {}},
      {"copylaunch, empty folder", Role::Tool, "empty", {}}};
  if (!today_path.empty())
    timed.push_back({"today's tool, many files", Role::Today, "many", {}});
  const std::string source = place.seen + "/source.bin";
  auto run = [&](Timed& command) {
    const std::string tag = command.role == Role::Tool ? "tool" : "today";
    const std::string name = "/" + command.folder + "/copy-" + tag + ".bin";
    int status = 0;
    const Sample sample =
        Run(Arguments(command.role, source, place.seen + name), status);
    if (ExitCode(status) != 0)
      Fail(std::string(command.name) + " did not end with exit code 0");
    CheckSame(place.local + "/source.bin", place.local + name);
    return sample;
  };
  // One unmeasured run each makes the destinations the rounds replace.
  for (Timed& command : timed) (void)run(command);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < timed.size(); ++i) {
      Timed& command =
          timed[(i + static_cast<std::size_t>(round)) % timed.size()];
      command.samples.push_back(run(command));
    }
  }

  std::printf("\ncase %s: %s; %d files in the full folder, %s copies\n",
              case_name.c_str(), label.c_str(), files,
              SizeText(CopySize).c_str());
  std::printf("  %-26s %5s %10s %10s %10s\n", "command", "runs", "median s",
              "fastest s", "slowest s");
  std::vector<Summary> summaries;
  for (const Timed& command : timed) {
    summaries.push_back(Summarise(command.samples));
    const Summary& summary = summaries.back();
    std::printf("  %-26s %5d %10.4f %10.4f %10.4f\n", command.name,
                summary.runs, summary.median, summary.fastest, summary.slowest);
  }
  std::printf("\ngoals of the case (medians of alternating runs)\n");
  const std::string size = SizeText(CopySize);
  auto goal = [&](const std::string& what, double ratio) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.2f", ratio);
    AppendGoalLine(out, case_name, size, what,
                   ratio <= ManyFilesLimit ? "met" : "MISS", detail);
  };
  goal("copylaunch many files / empty <= 1.10",
       Ratio(summaries[0].median, summaries[1].median));
  // On a share the round trips outweigh the flush; on a disk the flush's two
  // journal commits are what a baseline without it does not pay, so there
  // the line is printed, not a goal.
  if (timed.size() > 2) {
    const double ratio = Ratio(summaries[0].median, summaries[2].median);
    if (case_name == "manyshare") {
      goal("copylaunch / today's tool <= 1.10", ratio);
    } else {
      char detail[96];
      std::snprintf(detail, sizeof detail, "%.2f, not a goal on a disk", ratio);
      AppendGoalLine(out, case_name, size, "copylaunch / today's tool", "-",
                     detail);
    }
  }
}

}  // namespace bench
