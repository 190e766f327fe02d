// SPDX-License-Identifier: MIT
#include "memory_floor.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "commands.h"

namespace bench {

namespace {

// Maps a private block and writes every byte, so the page faults happen here and not in the copies
// timed later. A size of 0 makes mmap fail and ends in Fail. Nothing unmaps the block; it goes
// when the child exits.
char* MapTouched(std::int64_t size) {
  void* block =
      mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) Fail("out of memory for the floor");
  // The advice has to come before the memset, since the page size is settled when a page is first
  // touched. Its result is ignored: without huge pages the run goes on with small ones.
  madvise(block, static_cast<std::size_t>(size), MADV_HUGEPAGE);
  std::memset(block, 1, static_cast<std::size_t>(size));
  return static_cast<char*>(block);
}

}  // namespace

// It runs in a child of its own: a child's peak memory counts the peak of the
// process it was started from, which must stay small.
Summary MeasureMemoryFloor(std::int64_t size, int runs, double& first_touch) {
  int channel[2];
  if (pipe(channel) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(channel[0]);
    // Only the first block's mapping and touch are clocked; the second is made outside the clock.
    const double touch_start = Now();
    char* first = MapTouched(size);
    const double touch = Now() - touch_start;
    char* second = MapTouched(size);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const double start = Now();
      std::memcpy(second, first, static_cast<std::size_t>(size));
      std::memcpy(first, second, static_cast<std::size_t>(size));
      times.push_back(Now() - start);
    }
    // The touch time travels last, so 5 runs send 6 doubles, and the parent takes it off the back
    // again.
    times.push_back(touch);
    const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
    // _exit leaves out the exit handlers and the flush of stdio buffers inherited from the parent,
    // which could print the same text twice.
    _exit(write(channel[1], times.data(), static_cast<std::size_t>(bytes)) ==
                  bytes
              ? 0
              : 1);
  }
  // While the parent held its own write end open, read would never report the end if the child
  // died early.
  close(channel[1]);
  std::vector<double> times(static_cast<std::size_t>(runs) + 1);
  const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
  ssize_t got = 0;
  // A pipe may deliver the bytes in parts. Reading comes before waitpid, so a child blocked on a
  // full pipe can still finish.
  while (got < bytes) {
    const ssize_t part =
        read(channel[0], reinterpret_cast<char*>(times.data()) + got,
             static_cast<std::size_t>(bytes - got));
    if (part <= 0) break;
    got += part;
  }
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != bytes || ExitCode(status) != 0)
    Fail("the floor measurement failed");
  first_touch = times.back();
  times.pop_back();
  std::vector<Sample> samples;
  for (const double seconds : times) samples.push_back({seconds, 0, 0});
  return Summarise(samples);
}

}  // namespace bench
