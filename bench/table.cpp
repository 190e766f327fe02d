// SPDX-License-Identifier: MIT
#include "table.h"

#include <unistd.h>

#include <cstdio>

namespace bench {

namespace {

double MedianOf(const SizeResult& result, Role role) {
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

}  // namespace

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
    return;
  }
  if (results.sizes.empty()) return;
  const bool floor = results.setup.memory_floor;
  std::printf("  %-8s %-16s %5s %10s %10s %10s %9s %10s %8s %8s", "size",
              "command", "runs", "median s", "fastest s", "slowest s", "sync s",
              "peak MiB", "vs peer", "vs today");
  std::printf(floor ? " %8s\n" : "\n", "vs floor");
  for (const SizeResult& result : results.sizes) {
    const double peer = MedianOf(result, Role::Peer);
    const double today = MedianOf(result, Role::Today);
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Summary& s = result.by_command[c];
      std::printf("  %-8s %-16s %5d %10.4f %10.4f %10.4f %9.4f %10.1f %8s %8s",
                  SizeText(result.size).c_str(), commands[c].name.c_str(),
                  s.runs, s.median, s.fastest, s.slowest, s.sync_median,
                  static_cast<double>(s.peak_kib) / 1024,
                  RatioText(s.median, peer).c_str(),
                  RatioText(s.median, today).c_str());
      if (floor)
        std::printf(" %8s",
                    RatioText(s.median, result.memory_floor.median).c_str());
      std::printf("\n");
    }
    if (!floor) continue;
    std::printf("  %-8s %-16s %5d %10.4f %10.4f %10.4f %9s %10s %8s %8s %8s\n",
                SizeText(result.size).c_str(), "memory floor",
                result.memory_floor.runs, result.memory_floor.median,
                result.memory_floor.fastest, result.memory_floor.slowest, "-",
                "-", RatioText(result.memory_floor.median, peer).c_str(),
                RatioText(result.memory_floor.median, today).c_str(), "1.00");
    std::printf(
        "  %-8s %-16s %5d %10.4f %10s %10s %9s %10s %8s %8s %8s\n",
        SizeText(result.size).c_str(), "fresh memory", 1, result.first_touch,
        "-", "-", "-", "-", RatioText(result.first_touch, peer).c_str(),
        RatioText(result.first_touch, today).c_str(),
        RatioText(result.first_touch, result.memory_floor.median).c_str());
  }
}

void AppendResults(const CaseResults& results, const std::string& out) {
  const std::string path = out + "/results.csv";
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
    std::fprintf(csv, "%s,4096,copylaunch,%d,%.6f,%.6f,%.6f,,%ld,\n", name,
                 r.runs, r.median, r.fastest, r.slowest, r.peak_kib);
  }
  for (const SizeResult& result : results.sizes) {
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
      std::fprintf(csv, "%s,%lld,memory floor,%d,%.6f,%.6f,%.6f,,,%.1f\n", name,
                   static_cast<long long>(result.size), f.runs, f.median,
                   f.fastest, f.slowest, mib / f.median);
    }
  }
  std::fclose(csv);
}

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
    if (result.size < MiB) continue;
    const double mib = static_cast<double>(result.size) / MiB;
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
    const double whole = result.phases.at("whole-run");
    std::printf(
        "\nphases at %s (timed tool, median of %d runs; floor %.4f s "
        "for two copies)\n",
        SizeText(result.size).c_str(), result.phase_runs,
        result.memory_floor.median);
    for (const std::string& name : PhaseOrder()) {
      const auto found = result.phases.find(name);
      if (found == result.phases.end()) continue;
      std::fprintf(phases_csv, "%lld,%s,%d,%.6f\n",
                   static_cast<long long>(result.size), name.c_str(),
                   result.phase_runs, found->second);
      std::printf("  %-18s %9.4f s %6.1f %%  %6.2f x one copy\n", name.c_str(),
                  found->second, 100 * Ratio(found->second, whole),
                  Ratio(found->second, result.memory_floor.median / 2));
    }
  }
  std::fclose(phases_csv);
}

}  // namespace bench
