// SPDX-License-Identifier: MIT
// A scratch directory of the Linux platform tests: made under $TMPDIR, emptied
// and removed at the end, its names and files read directly.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace copylaunch {

// Owns one uniquely named directory for as long as the object lives. The constructor sets
// directory_, Names() and Path() build on that string, and the destructor lists the directory
// through Names() to learn what to delete.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    directory_ = std::string(base != nullptr ? base : "/tmp") + "/placeXXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs the string's own buffer; an empty
    // string then marks a failed creation.
    if (mkdtemp(directory_.data()) == nullptr) directory_.clear();
  }
  ~ScratchDirectory() {
    for (const std::string& name : Names()) {
      const std::string path = directory_ + "/" + name;
      // unlink refuses a directory, so whatever it cannot remove is tried as one; rmdir takes only
      // empty directories.
      if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    rmdir(directory_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !directory_.empty(); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* directory = opendir(directory_.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(directory);
    return names;
  }

  std::string Path(const std::string& name) const {
    return directory_ + "/" + name;
  }

  static std::string Contents(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    // Lets a test tell a file it cannot open from an empty one, which gives an empty string.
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
  std::string directory_;
};

}  // namespace copylaunch
