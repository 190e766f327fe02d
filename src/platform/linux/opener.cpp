// SPDX-License-Identifier: MIT
// The Linux launch: a program started, or the desktop's opener asked.
#include "platform/linux/opener.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/calls.h"
#include "platform/linux/detached.h"
#include "platform/linux/opener_rules.h"

namespace copylaunch::linux_platform {
namespace {

// How long xdg-open may take to answer before a handler it runs in the
// foreground is taken to have started. It refuses a type nothing handles in
// about 0.5 s on an idle machine here, 1.2 s at most with every CPU busy, and
// 2 to 5 s with three busy loops per CPU.
constexpr int ForegroundAnswerMilliseconds = 5000;
// gio answers once the handler is started; the longest it may wait
// on the session bus for that is its default call timeout of 25 s.
constexpr int StartedAnswerMilliseconds = 30000;

// A desktop opener: its name on PATH, the word put before the file, how long
// its answer may take, whether one still running then has accepted, and
// whether it answers 4 when a handler it ran in the foreground failed.
struct Opener {
  const char* name;
  const char* command;
  int answer_milliseconds;
  OpenerRule rule;
};

// Asked in this order; the first one found gets the one request. gio starts
// the handler without waiting for it and refuses at once when nothing handles
// the type, so one that has not answered is stuck. xdg-open's generic mode
// runs the handler in the foreground.
constexpr Opener Openers[] = {
    {"gio", "open", StartedAnswerMilliseconds, {false, false}},
    {"xdg-open", nullptr, ForegroundAnswerMilliseconds, {true, true}},
};

// Waits at most the given time for the child to end: Exited with its status
// when it ended, Lost when it cannot be waited for at all.
OpenerEnd WaitForAnswer(pid_t pid, std::chrono::milliseconds wait,
                        int& status) {
  const int milliseconds = static_cast<int>(wait.count());
#if defined(SYS_pidfd_open)
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready =
        RetryWhileInterrupted([&] { return poll(&entry, 1, milliseconds); });
    close(pidfd);
    if (ready == 0) return OpenerEnd::StillRunning;
    if (ready < 0) return OpenerEnd::Lost;
    return RetryWhileInterrupted([&] { return waitpid(pid, &status, 0); }) ==
                   pid
               ? OpenerEnd::Exited
               : OpenerEnd::Lost;
  }
#endif
  timespec step{0, 1000000};
  for (int waited = 0; waited < milliseconds; ++waited) {
    const pid_t ended =
        RetryWhileInterrupted([&] { return waitpid(pid, &status, WNOHANG); });
    if (ended == pid) return OpenerEnd::Exited;
    if (ended < 0) return OpenerEnd::Lost;
    nanosleep(&step, nullptr);
  }
  return OpenerEnd::StillRunning;
}

// The rule over this process's environment and its flatpak sandbox, if any.
bool XdgOpenRunsTheHandlerHere() {
  const EnvironmentValue value = [](const char* name) -> std::string_view {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
  };
  return XdgOpenRunsTheHandler(value, [&value] {
    const std::string flatpak_info =
        std::string(value("XDG_RUNTIME_DIR")) + "/flatpak-info";
    struct stat entry;
    return stat(flatpak_info.c_str(), &entry) == 0;
  });
}

// The path in a form that can only be read as this file: never an option,
// never a URL, never a name to look up on PATH. A program started by it, and
// the interpreter of a script, receive it as argv[0] and as the script's name.
std::string UnambiguousPath(const PathText& path) {
  if (path.front() == '/') return path;
  return "./" + path;
}

bool HandToOpener(const std::string& file) {
  for (const Opener& opener : Openers) {
    std::string program;
    if (!FindOnPath(opener.name, program)) continue;
    std::vector<std::string> arguments{program};
    if (opener.command != nullptr) arguments.emplace_back(opener.command);
    arguments.push_back(file);
    pid_t pid = 0;
    if (StartDetached(program, arguments, Sharing::Nothing, pid) != 0) {
      return false;
    }
    int status = 0;
    OpenerEnd end = WaitForAnswer(
        pid, std::chrono::milliseconds(opener.answer_milliseconds), status);
    if (end == OpenerEnd::Exited && !WIFEXITED(status)) {
      end = OpenerEnd::Signalled;
    }
    return OpenerAccepted(opener.rule, end,
                          end == OpenerEnd::Exited ? WEXITSTATUS(status) : 0,
                          [] { return XdgOpenRunsTheHandlerHere(); });
  }
  return false;
}

}  // namespace

bool FindOnPath(const char* name, std::string& found) {
  const char* path = std::getenv("PATH");
  const std::string directories =
      path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = directories.substr(start, end - start);
    if (!directory.empty() && directory.front() == '/') {
      const std::string candidate = directory + "/" + name;
      struct stat entry;
      if (stat(candidate.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

bool LaunchFile(const PathText& path) {
  struct stat entry;
  if (path.empty() || stat(path.c_str(), &entry) != 0) return false;
  const std::string file = UnambiguousPath(path);
  if (S_ISREG(entry.st_mode) && (entry.st_mode & 0111) != 0) {
    pid_t pid = 0;
    const int error = StartDetached(file, {file}, Sharing::TerminalOutput, pid);
    if (error == 0) return true;
    // A file the system cannot run as a program is a document, as on a
    // file system that marks every file executable.
    if (error != ENOEXEC && error != EACCES) return false;
  }
  return HandToOpener(file);
}

}  // namespace copylaunch::linux_platform
