// SPDX-License-Identifier: MIT
// Reads the file named by its one argument through the POSIX platform, in one
// large read, once the address space is held to what the process has, so no
// thread stack can be mapped. A process of its own, freshly started: in one
// that has run threads before, a stack kept for reuse would still let a
// thread start. Exit status: 0 read whole and exact, 1 not, 77 threads could
// still start here.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

void* DoNothing(void*) { return nullptr; }

// The address space in use now, from /proc/self/status; 0 when unknown.
rlim_t AddressSpaceInUse() {
  char status[4096];
  const int fd = open("/proc/self/status", O_RDONLY);
  const ssize_t got = fd >= 0 ? read(fd, status, sizeof status - 1) : -1;
  if (fd >= 0) close(fd);
  if (got <= 0) return 0;
  status[got] = '\0';
  const char* size = std::strstr(status, "VmSize:");
  if (size == nullptr) return 0;
  return static_cast<rlim_t>(std::strtoull(size + 7, nullptr, 10)) * 1024;
}

int ReadWithNoRoomForThreads(const char* path) {
  copylaunch::Platform& platform = copylaunch::SystemPlatform(0, nullptr);
  copylaunch::FileHandle handle = -1;
  copylaunch::FilePermissions permissions = 0;
  std::int64_t length = 0;
  if (!platform.OpenSourceFile(path, handle, permissions) ||
      !platform.MeasureFileLength(handle, length)) {
    return 1;
  }
  const auto count = static_cast<std::uint32_t>(length);
  char* block = platform.AllocateBlock(length + 4096);
  if (block == nullptr) return 1;
  // What the file holds, read in small parts, which stay on this thread.
  std::string expected;
  std::uint32_t done = 0;
  while (expected.size() < count &&
         platform.ReadFilePart(handle, block, 1 << 20, done) && done > 0) {
    expected.append(block, done);
  }
  if (expected.size() != count || !platform.MeasureFileLength(handle, length)) {
    return 1;
  }

  const rlim_t in_use = AddressSpaceInUse();
  if (in_use == 0) return 77;
  const rlimit tight{in_use + 64 * 1024, in_use + 64 * 1024};
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 77;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t probe;
  if (pthread_create(&probe, &attributes, DoNothing, nullptr) == 0) return 77;
  if (!platform.ReadFilePart(handle, block, count, done) || done != count) {
    return 1;
  }
  return std::memcmp(block, expected.data(), count) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return ReadWithNoRoomForThreads(argv[1]);
}
