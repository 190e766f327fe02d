// SPDX-License-Identifier: MIT
#include "basics.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// Turns timed samples into the figures the benchmark reports, beside its clock, size text and
// fatal exit. Summarise splits the samples into run times and sync times, and each median sorts
// its own copy, so the lists passed in keep their order.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  // An even count averages the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

// Needs at least one sample, since the fastest and slowest are read straight from the list of
// times.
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

// Gives 0 rather than dividing by a zero time.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

std::string SizeText(std::int64_t size) {
  char text[32];
  // Whole units only, rounded down: 1536 MiB reads "1 GiB".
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

}  // namespace bench
