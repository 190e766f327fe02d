// SPDX-License-Identifier: MIT
#include "goals.h"

#include <algorithm>
#include <cstdio>

namespace bench {

void PrintGoals(const SweepResults& results) {
  // The goals.
  const SizeResult& small = results.sweep.front();
  const SizeResult& large = results.sweep.back();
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
  for (const SizeResult& result : results.sweep) {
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
  std::printf("\ngoals (%d cpus)\n", results.cpus);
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
  if (results.retry_measured) {
    const double off = (results.retry.median - RetryPauses) / RetryPauses;
    std::snprintf(detail, sizeof detail, "%.3f s, %+.2f %% of 9.9 s",
                  results.retry.median, off * 100);
    goal("retry: within 2 % of 9.9 s", off >= -0.02 && off <= 0.02, detail);
  }
  std::printf("  %-48s      %.2f x (%.4f s against %.4f s)\n",
              "large: copylaunch / memory floor",
              Ratio(large.by_command[0].median, large.floor.median),
              large.by_command[0].median, large.floor.median);
}

void PrintFileSystemGoals(const std::string& name,
                          const std::vector<SizeResult>& sizes) {
  double worst = 0;
  long clone_peak = 0;
  for (const SizeResult& result : sizes) {
    worst = std::max(
        worst, Ratio(result.by_command[0].median, result.by_command[1].median));
    clone_peak = std::max(clone_peak, result.by_command[0].peak_kib);
  }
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
}

}  // namespace bench
