// SPDX-License-Identifier: MIT
// A program for the tool to start on POSIX: it leaves a file named as the
// name it was started by, with ".marker" added, holding that name and the
// count of the arguments after it.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 1;
  const std::string name = std::string(argv[0]) + ".marker";
  // Written under another name first, so a reader never sees half of it.
  const std::string partial = name + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return 2;
  const bool wrote = std::fprintf(file, "%s\n%d\n", argv[0], argc - 1) > 0;
  if (std::fclose(file) != 0 || !wrote) return 3;
  return std::rename(partial.c_str(), name.c_str()) == 0 ? 0 : 4;
}
