// SPDX-License-Identifier: MIT
// The exception machinery's per-thread record of the exceptions being caught
// and thrown. libstdc++ keeps it in emulated thread-local storage on
// mingw-w64, which is set up by the first exception of the run, from the
// heap, and aborts the process when that allocation fails: the first
// exception, often std::bad_alloc itself, could then end the run without a
// report. The tool throws on one thread only, so one record in static
// storage does, and nothing is allocated to reach it. Linked into the tool
// alone; libstdc++'s own definitions are then never pulled in.
#include <cxxabi.h>

#include <cstdint>

namespace {

// The record's fields (the exceptions caught, the count not yet caught), with
// room to spare; zero is the record of a thread that has thrown nothing.
constexpr int RecordWords = 4;
alignas(16) std::uintptr_t exception_record[RecordWords] = {};

}  // namespace

namespace __cxxabiv1 {

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name libstdc++ calls
__cxa_eh_globals* __cxa_get_globals() noexcept {
  return reinterpret_cast<__cxa_eh_globals*>(exception_record);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name libstdc++ calls
__cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  return reinterpret_cast<__cxa_eh_globals*>(exception_record);
}

}  // extern "C"

}  // namespace __cxxabiv1
