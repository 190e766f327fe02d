// SPDX-License-Identifier: MIT
// Starting a process detached on Linux: fork, the child's handles, exec.
#include "platform/linux/detached.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/calls.h"
#include "platform/linux/descriptor_rules.h"

extern char** environ;

namespace copylaunch::linux_platform {
namespace {

// In the child: marks close-on-exec every descriptor it has, bar the
// standard three, from the list of /proc/self/fd. The directory is opened
// here: one opened before the fork would list the parent's descriptors,
// which its other threads go on opening and closing. False when the list
// could not be read whole.
bool MarkListedCloseOnExec() {
  const int directory =
      open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  // Marking does not change the list, so one pass over it is the whole.
  alignas(8) unsigned char answer[4096];
  bool whole = true;
  for (;;) {
    const ssize_t got = getdents64(directory, answer, sizeof answer);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    DirectoryEntries entries(answer, static_cast<std::size_t>(got));
    int fd = -1;
    while (entries.NextDescriptor(fd)) {
      if (fd > 2 && fd != directory) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (entries.Malformed()) {
      whole = false;
      break;
    }
  }
  close(directory);
  return whole;
}

// close_range(2) with its close-on-exec flag, by its number, so that the
// running kernel decides whether it has it (5.11 and later) whatever the C
// library the tool was built with; 436 where the headers do not name it.
#if defined(SYS_close_range)
constexpr long CloseRangeCall = SYS_close_range;
#else
constexpr long CloseRangeCall = 436;
#endif
constexpr unsigned CloseRangeCloseOnExec = 1U << 2;

// In the child: close_range where the kernel has it with the flag; else the
// descriptors /proc lists; else, without /proc, every number below the
// limit. The report pipe is already close-on-exec, so marking it again is
// harmless.
void MarkCloseOnExec(int descriptor_limit) {
  if (syscall(CloseRangeCall, 3U, ~0U, CloseRangeCloseOnExec) == 0) return;
  if (MarkListedCloseOnExec()) return;
  for (int fd = 3; fd < descriptor_limit; ++fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// execveat(2) by its number, 322 on x86-64 where the headers do not name
// it; Linux 3.19 has it, and the C library's wrapper is younger still.
#if defined(SYS_execveat)
constexpr long ExecveatCall = SYS_execveat;
#else
constexpr long ExecveatCall = 322;
#endif

// The program to run: a path, or an open descriptor when the path is null.
struct Program {
  const char* path = nullptr;
  int descriptor = -1;
};

// What the child is given besides the program and its arguments.
struct ChildSetup {
  int report_fd = -1;  // where a failed exec's errno is written
  int descriptor_limit = 0;
  Sharing sharing = Sharing::Nothing;
  int error_fd = -1;  // standard error where not -1
};

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecDetached(const Program& program, char* const* arguments,
                               const ChildSetup& setup) {
  const int report_fd = setup.report_fd;
  setsid();
  // Input is never shared: once the tool returns, the caller's shell reads
  // the terminal, and a second reader there would take half of each line.
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    const int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 0 || setup.sharing == Sharing::Nothing || !isatty(fd)) {
      dup2(null_fd, fd);
    }
  }
  if (setup.error_fd >= 0) dup2(setup.error_fd, 2);
  if (null_fd > 2) close(null_fd);
  MarkCloseOnExec(setup.descriptor_limit);
  // signal() fails only for a signal number that does not exist.
  (void)signal(SIGPIPE, SIG_DFL);
  (void)signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (program.path != nullptr) {
    execve(program.path, arguments, environ);
  } else {
    syscall(ExecveatCall, program.descriptor, "", arguments, environ,
            AT_EMPTY_PATH);
  }
  const int error = errno;
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

int Start(const Program& program, const std::vector<std::string>& arguments,
          Sharing sharing, int error_fd, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  rlimit descriptors{};
  const int descriptor_limit =
      getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
              descriptors.rlim_cur != RLIM_INFINITY &&
              descriptors.rlim_cur < static_cast<rlim_t>(INT_MAX)
          ? static_cast<int>(descriptors.rlim_cur)
          : 1 << 20;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (pid == 0) {
    close(report[0]);
    ExecDetached(program, argv.data(),
                 ChildSetup{report[1], descriptor_limit, sharing, error_fd});
  }
  close(report[1]);
  int exec_error = 0;
  const ssize_t got = RetryWhileInterrupted(
      [&] { return read(report[0], &exec_error, sizeof exec_error); });
  close(report[0]);
  // Only the end of the pipe, closed by a successful exec, means the program
  // runs. After a failed or short read the child is left alone: it may be
  // running.
  if (got == 0) return 0;
  if (got != static_cast<ssize_t>(sizeof exec_error)) return EIO;
  RetryWhileInterrupted([&] { return waitpid(pid, nullptr, 0); });
  return exec_error != 0 ? exec_error : ENOEXEC;
}

}  // namespace

int StartDetached(const std::string& program,
                  const std::vector<std::string>& arguments, Sharing sharing,
                  pid_t& pid) {
  return Start(Program{program.c_str(), -1}, arguments, sharing, -1, pid);
}

int StartOpener(const std::string& program,
                const std::vector<std::string>& arguments, int errors,
                pid_t& pid) {
  return Start(Program{program.c_str(), -1}, arguments, Sharing::Nothing,
               errors, pid);
}

int StartDetachedFrom(int program, const std::vector<std::string>& arguments,
                      Sharing sharing, pid_t& pid) {
  return Start(Program{nullptr, program}, arguments, sharing, -1, pid);
}

}  // namespace copylaunch::linux_platform
