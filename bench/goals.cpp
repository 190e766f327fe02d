// SPDX-License-Identifier: MIT
#include "goals.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>

namespace bench {

namespace {

constexpr std::int64_t Any = std::numeric_limits<std::int64_t>::max();
// The retry path: 99 pauses of 100 ms.
constexpr double RetryPauses = 9.9;
// A refusal no wait can help ends the clearing at its first attempt.
constexpr double FinalRefusalSeconds = 0.1;

// copylaunch / the command of the role at most `limit` at each measured
// size from `from` to `to`; a goal for one size that was not measured says
// so.
struct RatioGoal {
  const char* case_name;
  Role against;
  std::int64_t from;
  std::int64_t to;
  double limit;
};

// Where the bytes outweigh starting a process and two journal commits.
constexpr std::int64_t BytesFrom = 16 * MiB;
// The largest size the write rate's goal names.
constexpr std::int64_t RateGoalTo = 4096 * MiB;

// The floors hold on any disk: the tool is held against what the disk itself
// asks for the bytes (bench/disk_floor.cpp), and where files share data,
// against a clone made durable.
constexpr RatioGoal FloorGoals[] = {
    {"warm", Role::RateFloor, BytesFrom, RateGoalTo, 1.05},
    {"cold", Role::RateFloor, BytesFrom, RateGoalTo, 1.05},
    {"fastdisk", Role::RateFloor, BytesFrom, RateGoalTo, 1.05},
    {"warm", Role::NewFileFloor, 4 * KiB, 4 * MiB, 1.20},
    {"cold", Role::NewFileFloor, 4 * KiB, 4 * MiB, 1.20},
    {"fastdisk", Role::NewFileFloor, 4 * KiB, 4 * MiB, 1.20},
    {"btrfs", Role::CloneFloor, 0, Any, 1.20},
    {"xfs", Role::CloneFloor, 0, Any, 1.20},
};

// The tool flushes its copy: it is held against the job users script, which
// does not, against that job with the copy flushed by hand, and against the
// tool of the baseline revision; each a goal only where the size's floor is
// below the job's time. On a disk slower than memory no durable copy can
// beat a copy into the page cache, and the lines are printed, not goals.
constexpr RatioGoal PeerGoals[] = {
    {"warm", Role::Peer, 0, Any, 1.00},
    {"cold", Role::Peer, 0, Any, 1.00},
    {"fastdisk", Role::Peer, 0, Any, 1.00},
    {"tmpfs", Role::Peer, 0, Any, 1.00},
    {"share", Role::Peer, 0, Any, 1.00},
    {"fromshare", Role::Peer, 0, Any, 1.00},
    {"btrfs", Role::Peer, 0, Any, 1.00},
    {"xfs", Role::Peer, 0, Any, 1.00},
    {"warm", Role::FlushedPeer, 1024 * MiB, 1024 * MiB, 0.60},
    {"warm", Role::FlushedPeer, 256 * MiB, 256 * MiB, 0.60},
    {"warm", Role::FlushedPeer, 16 * MiB, 16 * MiB, 0.80},
    {"warm", Role::Today, 1024 * MiB, 1024 * MiB, 1.20},
    {"warm", Role::Today, 256 * MiB, 256 * MiB, 1.20},
    {"cold", Role::Today, 1024 * MiB, 1024 * MiB, 1.10},
    {"cold", Role::Today, 256 * MiB, 256 * MiB, 1.10},
};

const char* NameOf(Role role) {
  switch (role) {
    case Role::Peer:
      return "peer job";
    case Role::FlushedPeer:
      return "flushed peer";
    case Role::Today:
      return "today's tool";
    case Role::RateFloor:
      return "write-rate floor";
    case Role::NewFileFloor:
      return "new-file floor";
    case Role::CloneFloor:
      return "clone floor";
    default:
      return "?";
  }
}

class Lines {
 public:
  explicit Lines(const std::string& out) {
    file_ = std::fopen((out + "/goals.txt").c_str(), "a");
    if (file_ == nullptr) Fail("cannot write into " + out);
  }
  ~Lines() { std::fclose(file_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  void Goal(const std::string& case_name, const std::string& size,
            const std::string& what, const char* verdict,
            const std::string& detail) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-9s %-8s %-38s %-4s %s\n",
                  case_name.c_str(), size.c_str(), what.c_str(), verdict,
                  detail.c_str());
    std::fputs(line, stdout);
    std::fputs(line, file_);
  }

 private:
  FILE* file_;
};

const Summary* Of(const SizeResult& result, Role role) {
  const int c = IndexOf(role);
  return c < 0 ? nullptr : &result.by_command[static_cast<std::size_t>(c)];
}

std::string Text(const char* format, double a, double b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The floor a size is held against: the one of the case's floor goals, else
// the clone floor where files share data, else the write rate where the
// bytes outweigh the rest.
Role FloorOf(const std::string& case_name, std::int64_t size) {
  for (const RatioGoal& goal : FloorGoals) {
    if (case_name == goal.case_name && size >= goal.from && size <= goal.to)
      return goal.against;
  }
  if (IndexOf(Role::CloneFloor) >= 0) return Role::CloneFloor;
  return size >= BytesFrom ? Role::RateFloor : Role::NewFileFloor;
}

// What the disk took in: the bytes over the write-rate floor's time.
std::string DiskRate(const SizeResult& result) {
  const Summary* rate = Of(result, Role::RateFloor);
  // Below a mebibyte the time is the process's, not the disk's.
  if (rate == nullptr || rate->median <= 0 || result.size < MiB) return "";
  return Text("   disk %.0f MB/s",
              static_cast<double>(result.size) / 1e6 / rate->median);
}

// The ratio, then the ratio with the sync() after each run counted: the
// writeback each run leaves is that sync(), timed apart.
std::string RatioDetail(const Summary& tool, const Summary& other) {
  return Text("%.2f", Ratio(tool.median, other.median)) +
         Text("   with the sync after each %.2f",
              Ratio(tool.median + tool.sync_median,
                    other.median + other.sync_median));
}

void PrintRatioGoals(const CaseResults& results, Lines& lines,
                     std::span<const RatioGoal> goals) {
  const std::string& name = results.setup.name;
  for (const RatioGoal& goal : goals) {
    if (name != goal.case_name) continue;
    const std::string what = std::string("copylaunch / ") +
                             NameOf(goal.against) +
                             Text(" <= %.2f", goal.limit);
    const bool floor_goal = goal.against == Role::RateFloor ||
                            goal.against == Role::NewFileFloor ||
                            goal.against == Role::CloneFloor;
    if (IndexOf(goal.against) < 0) {
      if (goal.against == Role::Today) {
        lines.Goal(name, "-", what, "-", "not run (BENCH_BASELINE_REF unset)");
      } else if (floor_goal) {
        lines.Goal(name, "-", what, "-", "not run (no --floor program)");
      }
      continue;
    }
    bool any = false;
    for (const SizeResult& result : results.sizes) {
      if (result.size < goal.from || result.size > goal.to) continue;
      any = true;
      const Summary& tool = *Of(result, Role::Tool);
      const Summary& other = *Of(result, goal.against);
      const double ratio = Ratio(tool.median, other.median);
      std::string detail = RatioDetail(tool, other);
      const Summary* peer = Of(result, Role::Peer);
      bool counts = true;
      if (floor_goal) {
        detail += Text("   floor %.4f s", other.median) + DiskRate(result);
        // Where a floor is a few milliseconds, the opener's start, which no
        // floor pays, is a large part of the tool's run.
        if (goal.against != Role::RateFloor && results.opener.runs > 0) {
          detail +=
              Text("   vs floor + opener %.2f",
                   Ratio(tool.median, other.median + results.opener.median));
        }
        if (peer != nullptr)
          detail += Text("   vs peer %.2f", Ratio(tool.median, peer->median));
      } else {
        if (goal.against == Role::Peer) {
          if (const Summary* today = Of(result, Role::Today))
            detail += Text("   today's tool %.2f",
                           Ratio(today->median, other.median));
        }
        const Role floor_role = FloorOf(name, result.size);
        if (const Summary* floor = Of(result, floor_role)) {
          detail += std::string("   vs ") + NameOf(floor_role) +
                    Text(" %.2f", Ratio(tool.median, floor->median)) +
                    DiskRate(result);
          if (peer != nullptr && floor->median >= peer->median) {
            counts = false;
            detail += Text("   not a goal: floor %.4f s >= cp's %.4f s",
                           floor->median, peer->median);
          }
        }
      }
      lines.Goal(name, SizeText(result.size), what,
                 !counts               ? "-"
                 : ratio <= goal.limit ? "met"
                                       : "MISS",
                 detail);
    }
    if (!any && goal.from == goal.to) {
      lines.Goal(name, SizeText(goal.from), what, "-",
                 "not measured (BENCH_LARGEST_MIB)");
    }
  }
}

void MemoryGoal(const CaseResults& results, Lines& lines) {
  long worst = 0;
  std::int64_t worst_size = 0;
  long today_worst = 0;
  for (const SizeResult& result : results.sizes) {
    const long peak = Of(result, Role::Tool)->peak_kib;
    if (peak > worst) {
      worst = peak;
      worst_size = result.size;
    }
    if (const Summary* today = Of(result, Role::Today))
      today_worst = std::max(today_worst, today->peak_kib);
  }
  const double worst_mib = static_cast<double>(worst) / 1024;
  std::string detail =
      Text("%.1f MiB at worst", worst_mib) + ", at " + SizeText(worst_size);
  if (IndexOf(Role::Today) >= 0) {
    detail += Text("   today's tool %.1f MiB at worst",
                   static_cast<double>(today_worst) / 1024);
  }
  lines.Goal(results.setup.name, "memory",
             Text("copylaunch peak RSS <= %.0f MiB", PeakLimitMiB),
             worst_mib <= PeakLimitMiB ? "met" : "MISS", detail);
}

}  // namespace

void PrintGoals(const CaseResults& results, const std::string& out) {
  std::printf("\ngoals of the case (medians of alternating runs)\n");
  Lines lines(out);
  if (results.retry_measured && results.retry_final) {
    lines.Goal(results.setup.name, "4 KiB", "immutable: at once, <= 0.1 s",
               results.retry.median <= FinalRefusalSeconds ? "met" : "MISS",
               Text("%.3f s", results.retry.median));
    return;
  }
  if (results.retry_measured) {
    const double off = (results.retry.median - RetryPauses) / RetryPauses;
    lines.Goal(
        results.setup.name, "4 KiB", "within 2 % of 9.9 s",
        off >= -0.02 && off <= 0.02 ? "met" : "MISS",
        Text("%.3f s, %+.2f %% of 9.9 s", results.retry.median, off * 100));
    return;
  }
  PrintRatioGoals(results, lines, FloorGoals);
  PrintRatioGoals(results, lines, PeerGoals);
  if (!results.sizes.empty()) MemoryGoal(results, lines);
}

void AppendGoalLine(const std::string& out, const std::string& case_name,
                    const std::string& size, const std::string& what,
                    const char* verdict, const std::string& detail) {
  Lines lines(out);
  lines.Goal(case_name, size, what, verdict, detail);
}

void PrintSkipped(const std::string& case_name, const std::string& why,
                  const std::string& out) {
  std::printf("\ncase %s: skipped: %s\n", case_name.c_str(), why.c_str());
  Lines lines(out);
  lines.Goal(case_name, "-", "skipped", "-", why);
}

}  // namespace bench
