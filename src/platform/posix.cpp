// SPDX-License-Identifier: MIT
// The platform on POSIX systems: file descriptors, argv, fork and exec.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_room.h"
#include "platform/platform.h"

extern char** environ;

namespace copylaunch {
namespace {

constexpr std::size_t ModuleFileNameLimit = 260;
// Linux moves at most this much in one read or write call.
constexpr std::uint32_t LargestPosixTransfer = 0x7FFFF000;
constexpr std::size_t HugePageSize = std::size_t{2} << 20;
// How long xdg-open may take to answer before a handler it runs in the
// foreground is taken to have started. It refuses a type nothing handles in
// about 0.5 s on an idle machine here, 1.2 s at most with every CPU busy, and
// 2 to 5 s with three busy loops per CPU.
constexpr int ForegroundAnswerMilliseconds = 5000;
// gio and open answer once the handler is started; the longest they may wait
// on the session bus for that is its default call timeout of 25 s.
constexpr int StartedAnswerMilliseconds = 30000;
// A read of at least this much is shared among threads, each with its own
// range of whole huge pages of the block; below it one thread is faster.
constexpr std::uint32_t ParallelReadThreshold = std::uint32_t{8} << 20;
constexpr int ReadThreadLimit = 8;
constexpr std::size_t ReadThreadStack = std::size_t{256} << 10;

// A desktop opener: its name on PATH, the word put before the file, how long
// its answer may take, whether one still running then has accepted, and
// whether it answers 4 when a handler it ran in the foreground failed.
struct Opener {
  const char* name;
  const char* command;
  int answer_milliseconds;
  bool running_means_accepted;
  bool runs_handlers_in_generic_mode;
};

// Asked in this order; the first one found gets the one request. gio starts
// the handler without waiting for it and refuses at once when nothing handles
// the type, so one that has not answered is stuck. xdg-open's generic mode
// runs the handler in the foreground.
constexpr Opener Openers[] = {
    {"gio", "open", StartedAnswerMilliseconds, false, false},
    {"xdg-open", nullptr, ForegroundAnswerMilliseconds, true, true},
#if defined(__APPLE__)
    {"open", nullptr, StartedAnswerMilliseconds, false, false},
#endif
};

template <typename Call>
auto RetryWhileInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Which standard handles a started process may share with the caller.
enum class Sharing {
  // A program: its output and errors stay on the caller's terminal, as a
  // background job's do.
  TerminalOutput,
  // An opener: it and the handler it runs may outlive the tool, so it gets
  // nothing of the caller's. A handler that needs a terminal then finds
  // none, and the tool's standard error stays its own reports alone.
  Nothing,
};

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

// Starts the program in a session of its own, with standard input from
// /dev/null and what it may not share of the other handles from /dev/null
// too. Returns 0 and the process id when exec succeeded, otherwise the errno
// of the fork, the exec, or the opening of /dev/null.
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

// Waits a while for the process to end. True with its status when it ended;
// false when it is still running.
enum class Answer { Ended, StillRunning, Lost };

// Waits at most the given time for the child to end. Lost when it cannot be
// waited for at all.
Answer WaitForAnswer(pid_t pid, std::chrono::milliseconds wait, int& status) {
  const int milliseconds = static_cast<int>(wait.count());
#if defined(SYS_pidfd_open)
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready =
        RetryWhileInterrupted([&] { return poll(&entry, 1, milliseconds); });
    close(pidfd);
    if (ready == 0) return Answer::StillRunning;
    if (ready < 0) return Answer::Lost;
    return RetryWhileInterrupted([&] { return waitpid(pid, &status, 0); }) ==
                   pid
               ? Answer::Ended
               : Answer::Lost;
  }
#endif
  timespec step{0, 1000000};
  for (int waited = 0; waited < milliseconds; ++waited) {
    const pid_t ended =
        RetryWhileInterrupted([&] { return waitpid(pid, &status, WNOHANG); });
    if (ended == pid) return Answer::Ended;
    if (ended < 0) return Answer::Lost;
    nanosleep(&step, nullptr);
  }
  return Answer::StillRunning;
}

// xdg-open hands the file to a desktop's own opener when the environment
// names a desktop it knows, and that opener's 4 is its refusal. Only in the
// generic mode, where xdg-open runs the handler itself, does 4 mean that a
// started handler failed.
bool XdgOpenRunsTheHandler() {
  const auto value = [](const char* name) -> std::string_view {
    const char* text = std::getenv(name);
    return text != nullptr ? text : "";
  };
  const std::string_view current = value("XDG_CURRENT_DESKTOP");
  if (current == "X-Generic") return true;
  for (const std::string_view desktop :
       {"Cinnamon", "X-Cinnamon", "ENLIGHTENMENT", "KDE", "DEEPIN", "Deepin",
        "deepin", "LXDE", "LXQt", "MATE", "XFCE"}) {
    if (current == desktop) return false;
  }
  if (current.substr(0, 5) == "GNOME") return false;
  for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"}) {
    if (!value(name).empty()) return false;
  }
  if (value("DESKTOP").substr(0, 13) == "Enlightenment") return false;
  const std::string_view session = value("DESKTOP_SESSION");
  for (const std::string_view desktop :
       {"gnome", "LXDE", "Lubuntu", "MATE", "xfce", "xfce4", "Xfce Session"}) {
    if (session == desktop) return false;
  }
  const std::string flatpak_info =
      std::string(value("XDG_RUNTIME_DIR")) + "/flatpak-info";
  struct stat entry;
  return stat(flatpak_info.c_str(), &entry) != 0;
}

// The program found in an absolute folder on PATH; a relative entry would let
// the current folder decide what runs.
bool FindOnPath(const char* name, std::string& found) {
  const char* path = std::getenv("PATH");
  const std::string folders =
      path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = folder + "/" + name;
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
    switch (WaitForAnswer(
        pid, std::chrono::milliseconds(opener.answer_milliseconds), status)) {
      case Answer::StillRunning:
        return opener.running_means_accepted;
      case Answer::Lost:
        return false;
      case Answer::Ended:
        break;
    }
    if (!WIFEXITED(status)) return false;
    const int answer = WEXITSTATUS(status);
    return answer == 0 ||
           (answer == 4 && opener.runs_handlers_in_generic_mode &&
            XdgOpenRunsTheHandler());
  }
  return false;
}

// An executable file is started as a program; anything else goes to the
// first desktop opener found. True when the request was accepted.
bool OpenAsItsTypeAsks(const PathText& path) {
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

// The whole text of a small file of figures, such as /proc/meminfo.
bool ReadFigureFile(const std::string& path, std::string& text) {
  constexpr std::size_t Most = 1 << 16;
  const int fd = RetryWhileInterrupted(
      [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return false;
  text.clear();
  char part[4096];
  ssize_t got = 0;
  while (text.size() < Most && (got = RetryWhileInterrupted([&] {
                                  return read(fd, part, sizeof part);
                                })) > 0) {
    text.append(part, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0;
}

// One range of a read shared among threads.
struct RangeRead {
  int fd = -1;
  char* into = nullptr;
  off_t offset = 0;
  std::size_t count = 0;
  bool whole = false;
  pthread_t thread{};
  bool started = false;
};

void ReadRange(RangeRead& range) {
  std::size_t got = 0;
  while (got < range.count) {
    const ssize_t part = RetryWhileInterrupted([&] {
      return pread(range.fd, range.into + got, range.count - got,
                   range.offset + static_cast<off_t>(got));
    });
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  range.whole = got == range.count;
}

void* ReadRangeOnThread(void* range) {
  ReadRange(*static_cast<RangeRead*>(range));
  return nullptr;
}

// The threads a read may use: as many CPUs as the process may run on, up to
// the limit.
int ReadThreadCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int cpus = CPU_COUNT(&allowed);
  return cpus < 1 ? 1 : cpus < ReadThreadLimit ? cpus : ReadThreadLimit;
}

// Reads count bytes from the descriptor's position into the block, the
// ranges split at huge-page boundaries of the block so that no two threads
// fault in one page. A range whose thread cannot start is read by the calling
// thread. True only when every range came whole; the position then moves
// past them, as one read would move it.
bool ReadInParallel(int fd, char* into, std::uint32_t count, int threads) {
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return false;
  RangeRead ranges[ReadThreadLimit];
  // Offsets from into; a boundary is where into + offset is a huge page's.
  const std::size_t misalign =
      reinterpret_cast<std::uintptr_t>(into) % HugePageSize;
  std::size_t from = 0;
  int used = 0;
  for (int i = 1; i <= threads && from < count; ++i) {
    std::size_t to = static_cast<std::size_t>(
        std::uint64_t{count} * static_cast<std::uint64_t>(i) /
        static_cast<std::uint64_t>(threads));
    to = (to + misalign + HugePageSize - 1) / HugePageSize * HugePageSize -
         misalign;
    if (i == threads || to > count) to = count;
    if (to <= from) continue;
    RangeRead& range = ranges[used++];
    range.fd = fd;
    range.into = into + from;
    range.offset = start + static_cast<off_t>(from);
    range.count = to - from;
    from = to;
  }

  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, ReadThreadStack);
  for (int i = 1; i < used; ++i) {
    ranges[i].started =
        pthread_create(&ranges[i].thread, sized ? &attributes : nullptr,
                       ReadRangeOnThread, &ranges[i]) == 0;
  }
  if (sized) pthread_attr_destroy(&attributes);
  for (int i = 0; i < used; ++i) {
    if (!ranges[i].started) ReadRange(ranges[i]);
  }
  bool whole = true;
  for (int i = 0; i < used; ++i) {
    if (ranges[i].started) pthread_join(ranges[i].thread, nullptr);
    whole = whole && ranges[i].whole;
  }
  return whole && lseek(fd, start + static_cast<off_t>(count), SEEK_SET) >= 0;
}

struct UnwindWalk {
  std::uintptr_t* into;
  int most;
  int skip;
  int count;
};

_Unwind_Reason_Code StoreFrame(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<UnwindWalk*>(data);
  const std::uintptr_t address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  if (walk->count == walk->most) return _URC_END_OF_STACK;
  walk->into[walk->count++] = address;
  return _URC_NO_REASON;
}

// The folder and the name of the entry the path ends in; the name stays empty
// when unknown. For the file a path reaches, the caller passes its real path.
void LocateHoldingEntry(const std::string& entry_path, FileIdentity& identity) {
  const std::size_t slash = entry_path.rfind('/');
  const std::string name =
      slash == std::string::npos ? entry_path : entry_path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                          : entry_path.substr(0, slash);
  struct stat entry;
  if (name.empty() || stat(folder.c_str(), &entry) != 0) return;
  identity.folder_volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.folder_index = static_cast<std::uint64_t>(entry.st_ino);
  identity.entry_name = name;
}

void TakeIdentity(const struct stat& entry, FileIdentity& identity) {
  identity.volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.st_ino);
  identity.link_count = static_cast<std::uint64_t>(entry.st_nlink);
}

// The folder that holds the path's entry and the entry's name; false when the
// path names no entry a file could be made as.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the path's own order
bool SplitEntryPath(const std::string& path, std::string& folder,
                    std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  folder = slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
  return !name.empty() && name != "." && name != "..";
}

// A hidden name in the folder that is not likely to stand there; the caller
// creates it exclusively and tries another when it does.
void ChooseTemporaryName(const std::string& folder, std::string& temporary) {
  static std::uint64_t drawn = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 42) ^
                      (++drawn * 0x9E3779B97F4A7C15ULL);
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ULL;
  mix ^= mix >> 32;
  constexpr char Digits[] = "0123456789abcdef";
  char suffix[13];
  for (int i = 0; i < 12; ++i) {
    suffix[i] = Digits[(mix >> (4 * i)) & 0xF];
  }
  suffix[12] = '\0';
  temporary = folder;
  temporary += "/.copylaunch-";
  temporary += suffix;
}

// How often a hidden name is drawn again because one stands there already.
constexpr int TemporaryNameAttempts = 64;

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
    // A reader that has gone, or a file-size limit, must fail the write
    // rather than end the process.
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    // Ignored child ends, inherited from the caller, would let the system reap
    // the opener before its answer is read.
    (void)signal(SIGCHLD, SIG_DFL);
  }

  // Paths are bytes here and are never converted.
  void LatchAnsiCodePage() override {}

  // A closed standard descriptor is held by /dev/null opened read-only: writes
  // to it still fail, and no file the run opens can take its number.
  void FetchStandardHandles() override {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      const int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }

  CommandLineBytes FetchCommandLine() override {
    CommandLineBytes bytes;
    bytes.arguments.assign(argv_, argv_ + argc_);
    return bytes;
  }

  std::string ModuleFileName() override {
    char name[ModuleFileNameLimit + 1];
    const ssize_t length =
        readlink("/proc/self/exe", name, ModuleFileNameLimit);
    if (length >= 0) return std::string(name, static_cast<std::size_t>(length));
    if (argc_ == 0 || argv_[0] == nullptr) return std::string();
    return std::string(argv_[0]).substr(0, ModuleFileNameLimit);
  }

  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override {
    const int fd = stream == StandardStream::Output ? 1 : 2;
    const ssize_t written =
        RetryWhileInterrupted([&] { return write(fd, bytes, count); });
    return written == static_cast<ssize_t>(count);
  }

  bool FileExistsAsFile(const PathText& path) override {
    struct stat entry;
    return stat(path.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
  }

  bool RemoveFile(const PathText& path) override {
    return unlink(path.c_str()) == 0;
  }

  void PauseMilliseconds(std::uint32_t milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  bool IdentifyFile(const PathText& path, FileIdentity& identity) override {
    struct stat entry;
    if (stat(path.c_str(), &entry) != 0) return false;
    TakeIdentity(entry, identity);
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
      LocateHoldingEntry(resolved, identity);
    }
    return true;
  }

  bool IdentifyEntry(const PathText& path, FileIdentity& identity) override {
    struct stat entry;
    if (lstat(path.c_str(), &entry) != 0) return false;
    TakeIdentity(entry, identity);
    LocateHoldingEntry(path, identity);
    return true;
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the seam's order
  bool OpenSourceFile(const PathText& path, FileHandle& handle,
                      FilePermissions& permissions) override {
    // O_NONBLOCK: a FIFO or a device must not hold the tool on opening.
    const int fd = RetryWhileInterrupted([&] {
      return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    });
    if (fd < 0) return false;
    struct stat entry;
    if (fstat(fd, &entry) != 0 || S_ISDIR(entry.st_mode)) {
      close(fd);
      return false;
    }
    permissions = static_cast<FilePermissions>(entry.st_mode & 0777);
    handle = fd;
    return true;
  }

  bool MeasureFileLength(FileHandle handle, std::int64_t& length) override {
    const int fd = static_cast<int>(handle);
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) < 0) return false;
    length = static_cast<std::int64_t>(end);
    return true;
  }

  // A large read of a regular file goes to several threads at once: reads
  // of the page cache take no exclusive lock on the file, so they scale.
  // Any range that fails or comes up short fails the whole call, delivering
  // nothing, so the copy fails as on a short read.
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done) override {
    if (count >= ParallelReadThreshold) {
      const int threads = ReadThreadCount();
      struct stat entry;
      if (threads > 1 && fstat(static_cast<int>(handle), &entry) == 0 &&
          S_ISREG(entry.st_mode)) {
        const bool whole =
            ReadInParallel(static_cast<int>(handle), into, count, threads);
        done = whole ? count : 0;
        return whole;
      }
    }
    const ssize_t got = RetryWhileInterrupted(
        [&] { return read(static_cast<int>(handle), into, count); });
    done = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    return got >= 0;
  }

  // The destination is written where no one can see it: a file with no name
  // where the file system offers one, else under a hidden name that is
  // created exclusively. Only PlaceDestinationFile gives it the path, once
  // it is whole, so the path never names a part of a copy, and a program
  // running from an older copy never meets a file open for writing.
  bool CreateDestinationFile(const PathText& path, FilePermissions permissions,
                             FileHandle& handle) override {
    std::string folder;
    std::string name;
    if (pending_.fd >= 0 || !SplitEntryPath(path, folder, name)) return false;
    // Made before any file is, so that running out of memory leaves none.
    std::string temporary;
    ChooseTemporaryName(folder, temporary);
    const mode_t mode = static_cast<mode_t>(permissions & 0777);
    int fd = -1;
#if defined(O_TMPFILE)
    fd = RetryWhileInterrupted([&] {
      return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    });
    // A file system or kernel without unnamed files.
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
      return false;
    }
#endif
    const bool unnamed = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < TemporaryNameAttempts;
         ++attempt) {
      if (attempt > 0) ChooseTemporaryName(folder, temporary);
      fd = RetryWhileInterrupted([&] {
        return open(temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      });
      if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    pending_.fd = fd;
    pending_.unnamed = unnamed;
    pending_.folder = std::move(folder);
    pending_.temporary = std::move(temporary);
    handle = fd;
    return true;
  }

  // The file gets a hidden name first (an unnamed one links it there), is
  // closed, and only then takes the path by rename, which replaces whatever
  // stands there in one step.
  bool PlaceDestinationFile(FileHandle handle, const PathText& path) override {
    const int fd = static_cast<int>(handle);
    if (fd != pending_.fd) {
      close(fd);
      return false;
    }
    if (pending_.unnamed && !LinkUnnamed(fd)) {
      close(fd);
      pending_.fd = -1;
      return false;
    }
    pending_.fd = -1;
    const bool closed = close(fd) == 0;
    if (!closed || rename(pending_.temporary.c_str(), path.c_str()) != 0) {
      unlink(pending_.temporary.c_str());
      return false;
    }
    return true;
  }

  // Where the file system shares data between files (a reflink: btrfs, XFS,
  // bcachefs and others), the destination takes the source's extents: nothing
  // is read and no block is allocated. Any refusal leaves the copy to the
  // memory path.
  ShareAnswer ShareIntoDestination(FileHandle source, const PathText& path,
                                   FilePermissions permissions) override {
#if defined(FICLONE)
    FileHandle handle = 0;
    if (!CreateDestinationFile(path, permissions, handle)) {
      return ShareAnswer::Failed;
    }
    if (ioctl(static_cast<int>(handle), FICLONE, static_cast<int>(source)) !=
        0) {
      CloseFile(handle);
      return ShareAnswer::NotOffered;
    }
    return PlaceDestinationFile(handle, path) ? ShareAnswer::Placed
                                              : ShareAnswer::Failed;
#else
    (void)source;
    (void)path;
    (void)permissions;
    return ShareAnswer::NotOffered;
#endif
  }

  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override {
    const ssize_t put = RetryWhileInterrupted(
        [&] { return write(static_cast<int>(handle), from, count); });
    done = put > 0 ? static_cast<std::uint32_t>(put) : 0;
    return put >= 0;
  }

  bool CloseFile(FileHandle handle) override {
    const int fd = static_cast<int>(handle);
    const bool closed = close(fd) == 0;
    if (fd == pending_.fd) {
      pending_.fd = -1;
      if (!pending_.unnamed) unlink(pending_.temporary.c_str());
    }
    return closed;
  }

  std::uint32_t LargestTransferCount() override { return LargestPosixTransfer; }

  char* AllocateBlock(std::int64_t capacity) override {
    if (capacity <= 0 ||
        static_cast<std::uint64_t>(capacity) > SIZE_MAX - HugePageSize) {
      return nullptr;
    }
    // mmap grants a block larger than memory can hold; reading into it then
    // swaps heavily or wakes the OOM killer, which ends the tool silently.
    if (!BlockFitsRoom(capacity, MeasureBlockRoom(ReadFigureFile))) {
      return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(capacity);
    if (size < HugePageSize) return MapAnonymous(size);
    // Over-map by one huge page so the block can start on a huge-page
    // boundary, then give back what lies outside it.
    char* mapped = MapAnonymous(size + HugePageSize);
    if (mapped == nullptr) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned =
        (start + HugePageSize - 1) & ~(std::uintptr_t{HugePageSize} - 1);
    const std::size_t before = aligned - start;
    char* const block = mapped + before;
    if (before > 0) munmap(mapped, before);
    const std::size_t after = HugePageSize - before;
    if (after > 0) munmap(block + size, after);
#if defined(MADV_HUGEPAGE)
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
  }

  bool ReleaseBlockPart(char* block, std::int64_t offset,
                        std::int64_t count) override {
    return madvise(block + offset, static_cast<std::size_t>(count),
                   MADV_DONTNEED) == 0;
  }

  void ReleaseBlock(char* block, std::int64_t capacity) override {
    munmap(block, static_cast<std::size_t>(capacity));
  }

  bool RequestOpen(const PathText& path) override {
    return OpenAsItsTypeAsks(path);
  }

  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    // Skip this function's own frame.
    UnwindWalk walk{into, most, 1, 0};
    _Unwind_Backtrace(StoreFrame, &walk);
    return walk.count;
  }

  void EndProcess(std::uint32_t status) override {
    _exit(static_cast<int>(status));
  }

 private:
  static char* MapAnonymous(std::size_t size) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
  }

  // Gives the open unnamed file a hidden name in its folder. Linking through
  // /proc asks for no privilege; AT_EMPTY_PATH does where /proc is missing.
  bool LinkUnnamed(int fd) {
#if defined(O_TMPFILE)
    char self[32];
    // A descriptor's number always fits, so the count is known.
    (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
      if (attempt > 0) ChooseTemporaryName(pending_.folder, pending_.temporary);
      const char* temporary = pending_.temporary.c_str();
      if (linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT &&
           linkat(fd, "", AT_FDCWD, temporary, AT_EMPTY_PATH) == 0)) {
        return true;
      }
      if (errno != EEXIST) return false;
    }
#else
    (void)fd;
#endif
    return false;
  }

  // The destination being written, and where it is to be named.
  struct PendingDestination {
    int fd = -1;
    bool unnamed = false;
    std::string folder;
    std::string temporary;
  };

  int argc_;
  char** argv_;
  PendingDestination pending_;
};

}  // namespace

Platform& SystemPlatform(int argc, char** argv) {
  static PosixPlatform platform(argc, argv);
  return platform;
}

}  // namespace copylaunch
