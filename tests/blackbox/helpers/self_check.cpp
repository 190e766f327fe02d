// SPDX-License-Identifier: MIT
// A program for two runs of the tool to start at once: it reads the file it
// was started from, as the system mapped it, and leaves a report in the
// folder that SELF_CHECK_REPORTS names, one file per process: its build and
// a hash of its own bytes. A cut or mixed copy reports a hash that matches
// neither build, or never runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef SELF_CHECK_BUILD
#error "SELF_CHECK_BUILD names the build of this program"
#endif

namespace {

// Several MiB of bytes that differ between the builds, so the copy takes
// long enough for two runs to meet.
constexpr std::size_t PaddingSize = std::size_t{6} << 20;
const unsigned char Padding[PaddingSize] = {SELF_CHECK_BUILD[0], 1, 2, 3};

std::string OwnFile() {
#if defined(_WIN32)
  char name[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  return std::string(name, length);
#else
  return "/proc/self/exe";
#endif
}

unsigned long ProcessNumber() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

int main() {
  const char* reports = std::getenv("SELF_CHECK_REPORTS");
  if (reports == nullptr) return 1;
  std::FILE* self = std::fopen(OwnFile().c_str(), "rb");
  if (self == nullptr) return 2;
  // FNV-1a over the whole file.
  std::uint64_t hash = 14695981039346656037ULL;
  unsigned char part[65536];
  std::size_t got = 0;
  while ((got = std::fread(part, 1, sizeof part, self)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      hash = (hash ^ part[i]) * 1099511628211ULL;
    }
  }
  std::fclose(self);
  const std::string base =
      std::string(reports) + "/" + std::to_string(ProcessNumber());
  const std::string partial = base + ".partial";
  std::FILE* report = std::fopen(partial.c_str(), "w");
  if (report == nullptr) return 3;
  std::fprintf(report, "%s %016llx %u\n", SELF_CHECK_BUILD,
               static_cast<unsigned long long>(hash),
               static_cast<unsigned>(Padding[PaddingSize / 2]));
  if (std::fclose(report) != 0) return 4;
  return std::rename(partial.c_str(), (base + ".report").c_str()) == 0 ? 0 : 5;
}
