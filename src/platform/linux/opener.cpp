// SPDX-License-Identifier: MIT
// The Linux launch: a program started, or the desktop's opener asked.
#include "platform/linux/opener.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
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
#include "platform/linux/failure_record.h"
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
// How much of what the opener writes on its standard error is kept for the
// cause of a refusal.
constexpr int OpenerWordsLimit = 4096;
// Why a script or a document is not started where another user could have
// put something else at its path, and what to change.
constexpr const char* UntrustedFolderReason =
    "another user can change a folder on its path, so what would start may "
    "not be this copy; put it in a folder that only you and root can change";

// How many symbolic links one path may pass through, as the kernel counts.
constexpr int SymbolicLinkLimit = 40;
// How many folders above the working folder are looked at for the root; a
// deeper tree is taken as one that others may change.
constexpr int FolderDepthLimit = 4096;

// A folder opened only to look names up in it and to stat it.
Descriptor OpenFolder(int at, const char* name) {
  return Descriptor(RetryWhileInterrupted([&] {
    return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
}

bool FolderKeeps(const struct stat& folder, uid_t entry_owner) {
  return S_ISDIR(folder.st_mode) &&
         FolderKeepsEntry({folder.st_uid, folder.st_mode & 07777, entry_owner},
                          geteuid());
}

bool FolderKeeps(int folder, uid_t entry_owner) {
  struct stat facts;
  return fstat(folder, &facts) == 0 && FolderKeeps(facts, entry_owner);
}

// Whether the folder and each one above it, up to the root, keep the one
// below: an opener names a document by its absolute path, as the working
// folder's path gives it.
bool FoldersAboveKeep(int start) {
  struct stat below;
  if (fstat(start, &below) != 0) return false;
  Descriptor folder;
  int at = start;
  for (int depth = 0; depth < FolderDepthLimit; ++depth) {
    Descriptor above = OpenFolder(at, "..");
    struct stat facts;
    if (!above.valid() || fstat(above.get(), &facts) != 0) return false;
    if (facts.st_dev == below.st_dev && facts.st_ino == below.st_ino) {
      return true;
    }
    if (!FolderKeeps(facts, below.st_uid)) return false;
    below = facts;
    folder = std::move(above);
    at = folder.get();
  }
  return false;
}

// Puts the names of the path on the stack, the first one on top.
void PushNames(std::string_view path, std::vector<std::string>& names) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) found.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  names.insert(names.end(), found.rbegin(), found.rend());
}

// Whether no other user can put something else at the path: every folder it
// is looked up through (and, for a relative path, the working folder's
// folders up to the root) keeps the entry found in it, through symbolic
// links too, and the path names a regular file. A call that fails answers
// false: what cannot be looked at is not kept.
bool FoldersKeep(const PathText& path) {
  const bool absolute = path.front() == '/';
  Descriptor folder = OpenFolder(AT_FDCWD, absolute ? "/" : ".");
  if (!folder.valid() || (!absolute && !FoldersAboveKeep(folder.get()))) {
    return false;
  }
  std::vector<std::string> names;
  PushNames(path, names);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    struct stat entry;
    if (name == "..") {
      // The folder cannot be moved from under the one above it.
      if (fstat(folder.get(), &entry) != 0) return false;
      Descriptor above = OpenFolder(folder.get(), "..");
      if (!above.valid() || !FolderKeeps(above.get(), entry.st_uid)) {
        return false;
      }
      folder = std::move(above);
      continue;
    }
    if (fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !FolderKeeps(folder.get(), entry.st_uid)) {
      return false;
    }
    if (names.empty()) return S_ISREG(entry.st_mode);
    if (S_ISLNK(entry.st_mode)) {
      if (++links > SymbolicLinkLimit) return false;
      std::string target(PATH_MAX, '\0');
      const ssize_t length =
          readlinkat(folder.get(), name.c_str(), target.data(), target.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return false;
      }
      target.resize(static_cast<std::size_t>(length));
      PushNames(target, names);
      if (target.front() == '/') {
        folder = OpenFolder(AT_FDCWD, "/");
        if (!folder.valid()) return false;
      }
      continue;
    }
    folder = OpenFolder(folder.get(), name.c_str());
    if (!folder.valid()) return false;
  }
  return false;
}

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

// Where the opener writes why it refused: a file in memory that holds the
// first few KiB and refuses more (the seal), so a handler that inherits it
// and goes on writing never blocks, never meets a reader gone (as a pipe's
// writer would once the tool ends) and holds no more memory. None (-1) where
// the system has no such file: the opener's words are then lost.
Descriptor ErrorsOfOpener() {
  Descriptor file(static_cast<int>(syscall(
      SYS_memfd_create, "copylaunch-opener", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
  if (!file.valid() || ftruncate(file.get(), OpenerWordsLimit) != 0 ||
      fcntl(file.get(), F_ADD_SEALS,
            F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return Descriptor();
  }
  return file;
}

std::string OpenerWords(const Descriptor& errors) {
  char written[OpenerWordsLimit];
  const ssize_t got =
      errors.valid() ? pread(errors.get(), written, sizeof written, 0) : -1;
  if (got <= 0) return std::string();
  const std::string_view text(written, static_cast<std::size_t>(got));
  return OpenerMessage(text.substr(0, text.find('\0')));
}

bool HandToOpener(const std::string& file) {
  for (const Opener& opener : Openers) {
    std::string program;
    if (!FindOnPath(opener.name, program)) continue;
    std::vector<std::string> arguments{program};
    if (opener.command != nullptr) arguments.emplace_back(opener.command);
    arguments.push_back(file);
    const std::string asked =
        opener.command != nullptr
            ? std::string(opener.name) + " " + opener.command
            : std::string(opener.name);
    const Descriptor errors = ErrorsOfOpener();
    pid_t pid = 0;
    const int error = StartOpener(program, arguments, errors.get(), pid);
    if (error != 0) {
      RecordFailure(("cannot start " + std::string(opener.name)).c_str(), file,
                    error);
      return false;
    }
    int status = 0;
    OpenerEnd end = WaitForAnswer(
        pid, std::chrono::milliseconds(opener.answer_milliseconds), status);
    if (end == OpenerEnd::Exited && !WIFEXITED(status)) {
      end = OpenerEnd::Signalled;
    }
    const int answer = end == OpenerEnd::Exited ? WEXITSTATUS(status) : 0;
    if (OpenerAccepted(opener.rule, end, answer,
                       [] { return XdgOpenRunsTheHandlerHere(); })) {
      return true;
    }
    const std::string words = OpenerWords(errors);
    RecordFailure(
        asked.c_str(), file,
        !words.empty() ? words.c_str()
        : end == OpenerEnd::Exited
            ? ("refused with exit status " + std::to_string(answer)).c_str()
            : "refused");
    return false;
  }
  RecordFailure("cannot open", file,
                "no desktop opener (gio or xdg-open) was found on PATH");
  return false;
}

bool Launch(const PathText& path, int kept) {
  if (path.empty()) return false;
  const bool folders_kept = FoldersKeep(path);
  // Where others may change the folders, only the file written counts.
  struct stat entry;
  if (folders_kept ? stat(path.c_str(), &entry) != 0
                   : kept < 0 || fstat(kept, &entry) != 0) {
    RecordFailure("cannot open", path, errno);
    return false;
  }
  const std::string file = UnambiguousPath(path);
  pid_t pid = 0;
  switch (ChooseLaunch({folders_kept,
                        S_ISREG(entry.st_mode) && (entry.st_mode & 0111) != 0,
                        kept >= 0})) {
    case LaunchWay::Refused:
      RecordFailure("cannot open", path, UntrustedFolderReason);
      return false;
    case LaunchWay::Opener:
      return HandToOpener(file);
    case LaunchWay::ProgramByDescriptor: {
      const int error =
          StartDetachedFrom(kept, {file}, Sharing::TerminalOutput, pid);
      // A script started through a descriptor would have its interpreter
      // open the path again, which the kernel refuses (ENOENT).
      if (error == ENOENT || error == ENOEXEC) {
        RecordFailure("cannot start", path, UntrustedFolderReason);
      } else if (error != 0) {
        RecordFailure("cannot start", path, error);
      }
      return error == 0;
    }
    case LaunchWay::ProgramByName:
      break;
  }
  const int error = StartDetached(file, {file}, Sharing::TerminalOutput, pid);
  if (error == 0) return true;
  // A file the system cannot run as a program is a document, as on a file
  // system that marks every file executable.
  if (error != ENOEXEC && error != EACCES) {
    RecordFailure("cannot start", path, error);
    return false;
  }
  return HandToOpener(file);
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

bool LaunchFile(const PathText& path, int kept) {
  const std::uint64_t recorded = CountOfRecordedFailures();
  const bool started = Launch(path, kept);
  // Every refusal is told, one that none of the parts put in words too.
  if (!started && CountOfRecordedFailures() == recorded) {
    RecordFailure("cannot open", path, "the start failed");
  }
  return started;
}

}  // namespace copylaunch::linux_platform
