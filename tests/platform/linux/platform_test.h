// SPDX-License-Identifier: MIT
// What the tests of the Linux platform's real calls share: the system
// platform, a scratch directory, files of bytes that tell every offset
// apart, and a check after each test that every destination made was kept
// or discarded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/linux/destination.h"
#include "platform/linux/scratch.h"
#include "platform/platform.h"

namespace copylaunch {

inline constexpr std::int64_t MiB = std::int64_t{1} << 20;

// Bytes that tell every offset apart, so a buffer written twice or out of
// order shows.
inline std::string Pattern(std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4093) % 251);
  }
  return bytes;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool whole = write(fd, bytes.data(), bytes.size()) ==
                     static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && whole;
}

class LinuxPlatformTest : public ::testing::Test {
 protected:
  LinuxPlatformTest()
      : platform_(SystemPlatform(0, nullptr)),
        unfinished_(linux_platform::Destination::Unfinished()) {
    previous_mask_ = umask(022);
  }
  ~LinuxPlatformTest() override { umask(previous_mask_); }

  void TearDown() override {
    EXPECT_EQ(linux_platform::Destination::Unfinished(), unfinished_)
        << "a destination was made and neither kept nor discarded";
  }

  std::set<std::string> Names() const { return scratch_.Names(); }
  std::string Path(const std::string& name) const {
    return scratch_.Path(name);
  }
  static std::string Contents(const std::string& path) {
    return ScratchDirectory::Contents(path);
  }

  // Opens the source as the run does and copies `length` bytes of it.
  CopyAnswer Copy(const std::string& source, std::int64_t length,
                  const std::string& destination,
                  FilePermissions permissions = 0644,
                  CopyProgress* progress = nullptr) {
    SourceFile opened;
    std::int64_t measured = 0;
    if (!platform_.OpenSourceFile(source, opened) ||
        !platform_.MeasureFileLength(opened.handle, measured)) {
      ADD_FAILURE() << "cannot open " << source;
      return CopyAnswer::Failed;
    }
    const CopyAnswer answer = platform_.CopyWholeFile(
        opened.handle, length, destination, permissions, progress);
    EXPECT_TRUE(platform_.CloseFile(opened.handle));
    return answer;
  }

  Platform& platform_;
  ScratchDirectory scratch_;
  // Destinations left unfinished before the test, or by a test that leaves
  // them so on purpose.
  int unfinished_;
  mode_t previous_mask_;
};

}  // namespace copylaunch
