// SPDX-License-Identifier: MIT
// A program for the tool to start on POSIX: it leaves a file named as the
// name it was started by, with ".marker" added, holding that name and the
// count of the arguments after it. Before that, where /proc is there, its
// process name (what ps shows and pkill matches) in a file with ".comm"
// added.
#include <cstdio>
#include <string>

namespace {

// Written under another name first, so a reader never sees half of it.
int WriteWhole(const std::string& name, const std::string& text) {
  const std::string partial = name + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return 2;
  const bool wrote = std::fputs(text.c_str(), file) >= 0;
  if (std::fclose(file) != 0 || !wrote) return 3;
  return std::rename(partial.c_str(), name.c_str()) == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 1;
  const std::string name = argv[0];
  if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, comm) != nullptr;
    std::fclose(comm);
    if (read) {
      const int written = WriteWhole(name + ".comm", line);
      if (written != 0) return written;
    }
  }
  return WriteWhole(name + ".marker",
                    name + "\n" + std::to_string(argc - 1) + "\n");
}
