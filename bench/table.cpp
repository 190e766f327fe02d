// SPDX-License-Identifier: MIT
#include "table.h"

#include <unistd.h>

#include <cstdio>

namespace bench {

void WriteResults(const SweepResults& results, const std::string& out) {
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
  for (const SizeResult& result : results.sweep) {
    const double mib = static_cast<double>(result.size) / MiB;
    const std::string name = result.size == 4 * KiB           ? "small"
                             : result.size == results.largest ? "large"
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
  if (results.retry_measured) {
    std::fprintf(csv, "retry,4096,copylaunch,%d,%.6f,%.6f,%.6f,%ld,\n",
                 results.retry.runs, results.retry.median,
                 results.retry.fastest, results.retry.slowest,
                 results.retry.peak_kib);
  }
  std::fclose(csv);
  std::fclose(plot);
}

void PrintTable(const SweepResults& results) {
  // The table.
  std::printf("cpus: %d usable by the runs\n\n", results.cpus);
  std::printf("%-8s %-8s %-12s %5s %11s %10s %8s %8s %8s\n", "case", "size",
              "command", "runs", "median s", "peak MiB", "vs peer", "vs strm",
              "vs floor");
  for (const SizeResult& result : results.sweep) {
    const std::string name = result.size == 4 * KiB           ? "small"
                             : result.size == results.largest ? "large"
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
  if (results.retry_measured) {
    std::printf("%-8s %-8s %-12s %5d %11.4f %10.1f %8s %8s %8s\n", "retry",
                "4 KiB", "copylaunch", results.retry.runs, results.retry.median,
                static_cast<double>(results.retry.peak_kib) / 1024, "-", "-",
                "-");
  } else {
    std::printf(
        "retry: no destination here can be made to refuse deletion; not "
        "measured\n");
  }
}

void WritePhases(const SweepResults& results, const std::string& out) {
  // The phases, against the floor's two copies of the size.
  FILE* phases_csv = std::fopen((out + "/phases.csv").c_str(), "w");
  if (phases_csv == nullptr) Fail("cannot write into " + out);
  std::fprintf(phases_csv, "size_bytes,phase,runs,median_s\n");
  for (const SizeResult& result : results.sweep) {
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
}

void WriteFileSystemRows(const std::string& name,
                         const std::vector<SizeResult>& sizes,
                         const std::string& out) {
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
  for (const SizeResult& result : sizes) {
    const Summary& tool = result.by_command[0];
    const Summary& peer = result.by_command[1];
    const double ratio = Ratio(tool.median, peer.median);
    std::fprintf(csv, "%s,%lld,%d,%.6f,%.6f,%.4f,%ld\n", name.c_str(),
                 static_cast<long long>(result.size), tool.runs, tool.median,
                 peer.median, ratio, tool.peak_kib);
    std::printf("  %-8s %5d %11.4f %11.4f %8.2f %10.1f\n",
                SizeText(result.size).c_str(), tool.runs, tool.median,
                peer.median, ratio, static_cast<double>(tool.peak_kib) / 1024);
  }
  std::fclose(csv);
}

}  // namespace bench
