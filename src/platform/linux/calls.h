// SPDX-License-Identifier: MIT
// What every file of the Linux platform shares: system calls retried while a
// signal interrupts them, the test for a full disk (OutOfSpace), the kernel's
// refusal of a copy (KernelRefusesCopy), descriptors
// closed by their owner, a path split into its directory and name
// (SplitPath), the /proc path of a descriptor (DescriptorPath), the O_DIRECT
// switch, the kind of an open file's file system, and threads started on a
// small stack.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {

inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

template <typename Call>
auto RetryWhileInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A full disk or quota.
inline bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// The most one copy_file_range call is asked to move.
inline constexpr std::int64_t LargestKernelCopy = std::int64_t{1} << 30;

// copy_file_range cannot copy between these files at all: another file
// system on an older kernel, or one that offers no such copy.
inline bool KernelRefusesCopy(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// An open descriptor, closed when its owner goes; -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // True when there was nothing to close or close reported no error.
  bool Close() {
    if (fd_ < 0) return true;
    return close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

// The directory that holds a path's entry and the entry's name.
struct EntryPath {
  std::string directory;
  std::string name;
};

// The path's last entry and its directory: "." without a slash, "/" at the
// root; the name is empty when the path ends in a slash.
inline EntryPath SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash),
          path.substr(slash + 1)};
}

// The path under /proc that reaches an open descriptor's file.
struct DescriptorPath {
  explicit DescriptorPath(int fd) {
    // A descriptor's number always fits, so the count is known.
    (void)std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
  }
  char text[32];
};

// Turns reads and writes past the page cache on or off; false when the file
// system refuses the flag.
inline bool SwitchDirect(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// The number statfs names the open file's file system by; 0 where the
// system cannot tell.
inline std::uint64_t FileSystemMagicOf(int fd) {
  struct statfs system;
  return fstatfs(fd, &system) == 0 ? static_cast<std::uint64_t>(system.f_type)
                                   : 0;
}

// The kind of file system that holds the open file; a disk's where the
// system cannot tell.
inline FileSystemKind KindOfFileSystemOf(int fd) {
  return KindOfFileSystem(FileSystemMagicOf(fd));
}

// Starts the routine on a thread with the given stack, or the system's own
// where that size cannot be set; false when no thread could start.
inline bool StartThread(pthread_t& thread, std::size_t stack,
                        void* (*routine)(void*), void* argument) {
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, stack);
  const bool started = pthread_create(&thread, sized ? &attributes : nullptr,
                                      routine, argument) == 0;
  if (sized) pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace copylaunch::linux_platform
