// SPDX-License-Identifier: MIT
// Copies the file named by its first argument to the second through the
// Linux platform's own copy, after forbidding the process to start threads:
// every clone fails with EAGAIN, as at the system's thread limit. A process
// of its own, so nothing it forbids reaches the test, whatever ran there
// before. Exit status: 0 copied, 1 not, 77 threads could still start here.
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

int CopyWithNoThreads(const char* source, const char* destination) {
  copylaunch::Platform& platform = copylaunch::SystemPlatform(0, nullptr);
  copylaunch::SourceFile opened;
  std::int64_t length = 0;
  if (!platform.OpenSourceFile(source, opened) ||
      !platform.MeasureFileLength(opened.handle, length)) {
    return 1;
  }
  if (!ForbidThreads()) return 77;
  pthread_t probe;
  if (pthread_create(&probe, nullptr, DoNothing, nullptr) == 0) return 77;
  return platform.CopyWholeFile(opened.handle, length, destination,
                                opened.permissions,
                                nullptr) == copylaunch::CopyAnswer::Kept
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Ends without the exit handlers: a leak check there would start a thread.
  _exit(CopyWithNoThreads(argv[1], argv[2]));
}
