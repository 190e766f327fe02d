// SPDX-License-Identifier: MIT
// A scratch folder of the POSIX platform tests: made under $TMPDIR, emptied
// and removed at the end, its names and files read directly.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace copylaunch {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr ? base : "/tmp") + "/placeXXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) folder_.clear();
  }
  ~ScratchFolder() {
    for (const std::string& name : Names()) {
      const std::string path = folder_ + "/" + name;
      if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    rmdir(folder_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !folder_.empty(); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* folder = opendir(folder_.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(folder);
    return names;
  }

  std::string Path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  static std::string Contents(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "(none)";
    char part[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, part, sizeof part)) > 0) {
      bytes.append(part, static_cast<std::size_t>(got));
    }
    close(fd);
    return bytes;
  }

 private:
  std::string folder_;
};

}  // namespace copylaunch
