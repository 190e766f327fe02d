// SPDX-License-Identifier: MIT
// Starting a process detached on Linux: fork, the child's handles, exec.
#include "platform/linux/detached.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/calls.h"

extern char** environ;

namespace copylaunch::linux_platform {
namespace {

// In the child between fork and exec: only async-signal-safe calls.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): named descriptors
[[noreturn]] void ExecDetached(const char* program, char* const* arguments,
                               int report_fd, int descriptor_limit,
                               Sharing sharing) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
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
    if (fd == 0 || sharing == Sharing::Nothing || !isatty(fd)) {
      dup2(null_fd, fd);
    }
  }
  if (null_fd > 2) close(null_fd);
  // The report pipe is already close-on-exec, so marking it again is harmless.
  // Kernels before 5.11 refuse the flag.
  bool marked = false;
#if defined(CLOSE_RANGE_CLOEXEC)
  marked = close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#endif
  for (int fd = 3; !marked && fd < descriptor_limit; ++fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // signal() fails only for a signal number that does not exist.
  (void)signal(SIGPIPE, SIG_DFL);
  (void)signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, arguments, environ);
  const int error = errno;
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

int StartDetached(const std::string& program,
                  const std::vector<std::string>& arguments, Sharing sharing,
                  pid_t& pid) {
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
    ExecDetached(program.c_str(), argv.data(), report[1], descriptor_limit,
                 sharing);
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

}  // namespace copylaunch::linux_platform
