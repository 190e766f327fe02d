// SPDX-License-Identifier: MIT
// What every room of the benchmark shares: sizes, the clock, a run's figures
// and their summary, and stopping on a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  // The sync() after the run, not in its time: the dirty pages the run
  // left, and any freeing the file system put off until then.
  double sync_seconds = 0;
};

struct Summary {
  double median = 0;
  double fastest = 0;
  double slowest = 0;
  double sync_median = 0;
  long peak_kib = 0;
  int runs = 0;
};

[[noreturn]] void Fail(const std::string& what);
// Seconds on the monotonic clock.
double Now();
Summary Summarise(const std::vector<Sample>& samples);
double Ratio(double a, double b);
std::string SizeText(std::int64_t size);

}  // namespace bench
