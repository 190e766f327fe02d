// SPDX-License-Identifier: MIT
// The C runtime copies the arguments with malloc before main and uses what
// it gets unchecked: an allocation refused there would crash the process.
// Linked into the tool alone, with --wrap for the three allocators, this ends
// such a start with the start-up report and 203, as memory running out while
// the command line is taken does. Once the platform is made (the first thing
// main does), the allocators answer as they are.
#include <cstddef>

#include "platform/platform.h"
#include "platform/windows/start.h"
#include "run/run_sequence.h"

// NOLINTBEGIN(bugprone-reserved-identifier): the names --wrap gives
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

void* Checked(void* block) {
  if (block == nullptr && !copylaunch::SystemPlatformMade()) {
    copylaunch::EndStartupOutOfMemory(copylaunch::SystemPlatform(0, nullptr));
  }
  return block;
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap asks
// for
extern "C" {
void* __wrap_malloc(std::size_t size) { return Checked(__real_malloc(size)); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return Checked(__real_calloc(count, size));
}
void* __wrap_realloc(void* block, std::size_t size) {
  void* moved = __real_realloc(block, size);
  return size == 0 ? moved : Checked(moved);
}
}
// NOLINTEND(bugprone-reserved-identifier)
