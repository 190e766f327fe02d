// SPDX-License-Identifier: MIT
// Reads the file named by its one argument through the POSIX platform, in one
// large read, after forbidding the process to start threads: every clone
// fails with EAGAIN, as at the system's thread limit. A process of its own,
// so nothing it forbids reaches the test, whatever ran there before. Exit
// status: 0 read whole and exact, 1 not, 77 threads could still start here.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t ThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t ThisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t ThisArchitecture = 0;
#endif

void* DoNothing(void*) { return nullptr; }

// True when clone and clone3 now fail with EAGAIN for this process.
bool ForbidThreads() {
  if (ThisArchitecture == 0) return false;
  sock_filter filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ThisArchitecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
#if defined(SYS_clone3)
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
#else
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
#endif
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)),
                           filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int ReadWithNoThreads(const char* path) {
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

  if (!ForbidThreads()) return 77;
  pthread_t probe;
  if (pthread_create(&probe, nullptr, DoNothing, nullptr) == 0) return 77;
  if (!platform.ReadFilePart(handle, block, count, done) || done != count) {
    return 1;
  }
  return std::memcmp(block, expected.data(), count) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Ends without the exit handlers: a leak check there would start a thread.
  _exit(ReadWithNoThreads(argv[1]));
}
