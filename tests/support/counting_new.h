// SPDX-License-Identifier: MIT
// A replacement of the global operator new that can make memory run out at
// a chosen allocation. Linked only into the sweep's own test binary.
#pragma once

#include <cstdint>
#include <vector>

namespace copylaunch::test_support {

struct AllocationCountdown {
  // Armed: allocations are counted, and the one numbered fail_at (from 1)
  // throws std::bad_alloc; with stay_out, every later one throws too. Those
  // the fake platform makes to keep its records are not counted.
  bool armed = false;
  std::int64_t fail_at = 0;
  bool stay_out = false;
  std::int64_t counted = 0;
  bool ran_out = false;
  // Called with the count of each armed allocation, before it is made.
  void (*observe)(std::int64_t number) = nullptr;
};

AllocationCountdown& Countdown();

}  // namespace copylaunch::test_support
