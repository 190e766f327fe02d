// SPDX-License-Identifier: MIT
#include "table.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace bench {

namespace {

// Turns one case's measurements into a printed table, rows added to results.csv, the plot's
// throughput.dat and phases.csv. The writers only read the CaseResults they are given, so they
// don't depend on each other. Within a size, results are found by a command's position in the
// shared command list, either directly or through its role. A time of zero or less stands for "not
// measured" and comes out as "-" in the table's ratios and rates and in the plot's data.
double MedianOf(const SizeResult& result, Role role) {
  // A negative index means that no command has the role; the 0 given for it becomes "-" in
  // RatioText and in the plot's rates.
  const int c = IndexOf(role);
  return c < 0 ? 0 : result.by_command[static_cast<std::size_t>(c)].median;
}

// A ratio, or "-" where there is nothing to hold the time against.
std::string RatioText(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

std::string Number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Decimal megabytes a second, as disks are rated.
std::string RateText(std::int64_t size, double seconds) {
  if (seconds <= 0) return "-";
  const double rate = static_cast<double>(size) / 1e6 / seconds;
  // Fewer decimals as the rate grows, to keep about three digits: 4096 bytes in 0.001 s give 4.10,
  // 52428800 bytes in 1 s give 52.4.
  return Number(rate < 10 ? "%.2f" : rate < 100 ? "%.1f" : "%.0f", rate);
}

}  // namespace

// Prints the heading, then either the single row of the retry path or a table with one row for
// each command and size. The comparison columns are settled before the header is printed, and the
// header and the rows walk the same list, which keeps them aligned.
void PrintCase(const CaseResults& results) {
  std::printf("\ncase %s: %s; %d cpus usable by the runs\n",
              results.setup.name.c_str(), results.label.c_str(), results.cpus);
  if (results.retry_measured) {
    std::printf("  %-8s %-16s %5s %10s %10s %10s %10s\n", "size", "command",
                "runs", "median s", "fastest s", "slowest s", "peak MiB");
    std::printf("  %-8s %-16s %5d %10.4f %10.4f %10.4f %10.1f\n", "4 KiB",
                "copylaunch", results.retry.runs, results.retry.median,
                results.retry.fastest, results.retry.slowest,
                static_cast<double>(results.retry.peak_kib) / 1024);
    // A retry case has no table of sizes, so its one row ends the output.
    return;
  }
  if (results.sizes.empty()) return;
  if (results.opener.runs > 0) {
    std::printf(
        "  the opener alone, started and waited for: %.4f s (median"
        " of %d)\n",
        results.opener.median, results.opener.runs);
  }
  const bool memory = results.setup.memory_floor;
  // Each row's time over the medians of these, where they were measured.
  struct Against {
    const char* heading;
    Role role;
  };
  // These two columns are there even when no command has the role, and then show "-"; a floor gets
  // its column only when a command measures it.
  std::vector<Against> against = {{"vs peer", Role::Peer},
                                  {"vs today", Role::Today}};
  for (const Against floor : {Against{"vs rate", Role::RateFloor},
                              Against{"vs new", Role::NewFileFloor},
                              Against{"vs clone", Role::CloneFloor}}) {
    if (IndexOf(floor.role) >= 0) against.push_back(floor);
  }
  std::printf("  %-8s %-16s %5s %10s %10s %10s %9s %10s %8s", "size", "command",
              "runs", "median s", "fastest s", "slowest s", "sync s",
              "peak MiB", "MB/s");
  for (const Against& column : against) std::printf(" %8s", column.heading);
  // Without the memory column the format is a bare newline and the extra argument is ignored,
  // which printf allows.
  std::printf(memory ? " %9s\n" : "\n", "vs memory");
  for (const SizeResult& result : results.sizes) {
    const std::string size = SizeText(result.size);
    // The median comes as a number because the rate and the ratios are worked out from it; the
    // other figures come as text, so that a row can pass "-" for what it lacks.
    auto row = [&](const char* name, int runs, double median,
                   const std::string& fastest, const std::string& slowest,
                   const std::string& sync, const std::string& peak) {
      std::printf("  %-8s %-16s %5d %10.4f %10s %10s %9s %10s %8s",
                  size.c_str(), name, runs, median, fastest.c_str(),
                  slowest.c_str(), sync.c_str(), peak.c_str(),
                  RateText(result.size, median).c_str());
      for (const Against& column : against)
        std::printf(" %8s",
                    RatioText(median, MedianOf(result, column.role)).c_str());
      if (memory)
        std::printf(" %9s",
                    RatioText(median, result.memory_floor.median).c_str());
      std::printf("\n");
    };
    for (std::size_t c = 0; c < commands.size(); ++c) {
      // by_command runs parallel to commands: the same index must mean the same command in both.
      const Summary& s = result.by_command[c];
      row(commands[c].name.c_str(), s.runs, s.median, Number("%.4f", s.fastest),
          Number("%.4f", s.slowest), Number("%.4f", s.sync_median),
          Number("%.1f", static_cast<double>(s.peak_kib) / 1024));
    }
    if (!memory) continue;
    const Summary& floor = result.memory_floor;
    // Set against itself, this row shows 1.00 under "vs memory" when its median is above zero.
    row("memory floor", floor.runs, floor.median, Number("%.4f", floor.fastest),
        Number("%.4f", floor.slowest), "-", "-");
    // A single time rather than a summary, hence one run and no fastest or slowest.
    row("fresh memory", 1, result.first_touch, "-", "-", "-", "-");
  }
}

void AppendResults(const CaseResults& results, const std::string& out) {
  const std::string path = out + "/results.csv";
  // Asked before the file is opened, since opening for append creates it; asked afterwards, the
  // file would always exist and the column names would never be written.
  const bool fresh = access(path.c_str(), F_OK) != 0;
  FILE* csv = std::fopen(path.c_str(), "a");
  if (csv == nullptr) Fail("cannot write into " + out);
  if (fresh) {
    std::fprintf(csv,
                 "case,size_bytes,command,runs,median_s,fastest_s,slowest_s,"
                 "sync_median_s,peak_rss_kib,throughput_mib_s\n");
  }
  const char* name = results.setup.name.c_str();
  if (results.retry_measured) {
    const Summary& r = results.retry;
    // Sync time and throughput stay empty, but their commas remain, so the row keeps the header's
    // ten columns.
    std::fprintf(csv, "%s,4096,copylaunch,%d,%.6f,%.6f,%.6f,,%ld,\n", name,
                 r.runs, r.median, r.fastest, r.slowest, r.peak_kib);
  }
  for (const SizeResult& result : results.sizes) {
    // Binary megabytes here, unlike the printed table's decimal MB/s: 104857600 bytes in 0.05 s
    // are 2000.0 in this file.
    const double mib = static_cast<double>(result.size) / MiB;
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Summary& s = result.by_command[c];
      std::fprintf(csv, "%s,%lld,%s,%d,%.6f,%.6f,%.6f,%.6f,%ld,%.1f\n", name,
                   static_cast<long long>(result.size),
                   commands[c].name.c_str(), s.runs, s.median, s.fastest,
                   s.slowest, s.sync_median, s.peak_kib, mib / s.median);
    }
    if (results.setup.memory_floor) {
      const Summary& f = result.memory_floor;
      // The two empty fields are the sync time and the peak memory, which this row leaves out.
      std::fprintf(csv, "%s,%lld,memory floor,%d,%.6f,%.6f,%.6f,,,%.1f\n", name,
                   static_cast<long long>(result.size), f.runs, f.median,
                   f.fastest, f.slowest, mib / f.median);
    }
  }
  std::fclose(csv);
}

// Opened with "w", so each call replaces the file, where AppendResults adds to its own.
void WriteThroughput(const CaseResults& results, const std::string& out) {
  FILE* plot = std::fopen((out + "/throughput.dat").c_str(), "w");
  if (plot == nullptr) Fail("cannot write into " + out);
  std::fprintf(plot,
               "# size_mib copylaunch peer_job streams memory_floor "
               "fresh_memory todays_tool (MiB/s, - where not measured)\n");
  auto rate = [](double mib, double seconds) {
    char text[32];
    if (seconds <= 0) return std::string("-");
    std::snprintf(text, sizeof text, "%.1f", mib / seconds);
    return std::string(text);
  };
  for (const SizeResult& result : results.sizes) {
    // Sizes below 1 MiB are left out of the plot's data.
    if (result.size < MiB) continue;
    const double mib = static_cast<double>(result.size) / MiB;
    // The order of the values must follow the names in the comment line written above.
    std::fprintf(plot, "%g %s %s %s %s %s %s\n", mib,
                 rate(mib, MedianOf(result, Role::Tool)).c_str(),
                 rate(mib, MedianOf(result, Role::Peer)).c_str(),
                 rate(mib, MedianOf(result, Role::Streams)).c_str(),
                 rate(mib, result.memory_floor.median).c_str(),
                 rate(mib, result.first_touch).c_str(),
                 rate(mib, MedianOf(result, Role::Today)).c_str());
  }
  std::fclose(plot);
}

void WritePhases(const CaseResults& results, const std::string& out) {
  // The phases, against the floor's two copies of the size.
  FILE* phases_csv = std::fopen((out + "/phases.csv").c_str(), "w");
  if (phases_csv == nullptr) Fail("cannot write into " + out);
  std::fprintf(phases_csv, "size_bytes,phase,runs,median_s\n");
  for (const SizeResult& result : results.sizes) {
    if (result.phases.empty()) continue;
    // Phases that are present must include "whole-run", the base of the percentages; at() throws
    // when it is missing.
    const double whole = result.phases.at("whole-run");
    std::printf(
        "\nphases at %s (timed tool, median of %d runs; floor %.4f s "
        "for two copies)\n",
        SizeText(result.size).c_str(), result.phase_runs,
        result.memory_floor.median);
    // PhaseOrder decides both the order and the choice: a phase it doesn't name is not written,
    // and one that was not measured is skipped.
    for (const std::string& name : PhaseOrder()) {
      const auto found = result.phases.find(name);
      if (found == result.phases.end()) continue;
      std::fprintf(phases_csv, "%lld,%s,%d,%.6f\n",
                   static_cast<long long>(result.size), name.c_str(),
                   result.phase_runs, found->second);
      // The floor's median covers two copies, so half of it is one copy: a median of 0.2 s makes
      // 0.1 s the unit.
      std::printf("  %-18s %9.4f s %6.1f %%  %6.2f x one copy\n", name.c_str(),
                  found->second, 100 * Ratio(found->second, whole),
                  Ratio(found->second, result.memory_floor.median / 2));
    }
  }
  std::fclose(phases_csv);
}

}  // namespace bench
