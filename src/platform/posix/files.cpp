// SPDX-License-Identifier: MIT
// The POSIX file calls: identity, the source's read, the destination's naming.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "platform/posix/calls.h"

namespace copylaunch::posix {
namespace {

// A read of at least this much is shared among threads, each with its own
// range of whole huge pages of the block; below it one thread is faster.
constexpr std::uint32_t ParallelReadThreshold = std::uint32_t{8} << 20;
constexpr int ReadThreadLimit = 8;
constexpr std::size_t ReadThreadStack = std::size_t{256} << 10;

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

}  // namespace

bool Files::FileExistsAsFile(const PathText& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

bool Files::RemoveFile(const PathText& path) {
  return unlink(path.c_str()) == 0;
}

bool Files::IdentifyFile(const PathText& path, FileIdentity& identity) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0) return false;
  TakeIdentity(entry, identity);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) {
    LocateHoldingEntry(resolved, identity);
  }
  return true;
}

bool Files::IdentifyEntry(const PathText& path, FileIdentity& identity) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return false;
  TakeIdentity(entry, identity);
  LocateHoldingEntry(path, identity);
  return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the seam's order
bool Files::OpenSourceFile(const PathText& path, FileHandle& handle,
                           FilePermissions& permissions) {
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

bool Files::MeasureFileLength(FileHandle handle, std::int64_t& length) {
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
bool Files::ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                         std::uint32_t& done) {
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
bool Files::CreateDestinationFile(const PathText& path,
                                  FilePermissions permissions,
                                  FileHandle& handle) {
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
  for (int attempt = 0; fd < 0 && attempt < TemporaryNameAttempts; ++attempt) {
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
bool Files::PlaceDestinationFile(FileHandle handle, const PathText& path) {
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
ShareAnswer Files::ShareIntoDestination(FileHandle source, const PathText& path,
                                        FilePermissions permissions) {
#if defined(FICLONE)
  FileHandle handle = 0;
  if (!CreateDestinationFile(path, permissions, handle)) {
    return ShareAnswer::Failed;
  }
  if (ioctl(static_cast<int>(handle), FICLONE, static_cast<int>(source)) != 0) {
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

bool Files::WriteFilePart(FileHandle handle, const char* from,
                          std::uint32_t count, std::uint32_t& done) {
  const ssize_t put = RetryWhileInterrupted(
      [&] { return write(static_cast<int>(handle), from, count); });
  done = put > 0 ? static_cast<std::uint32_t>(put) : 0;
  return put >= 0;
}

bool Files::CloseFile(FileHandle handle) {
  const int fd = static_cast<int>(handle);
  const bool closed = close(fd) == 0;
  if (fd == pending_.fd) {
    pending_.fd = -1;
    if (!pending_.unnamed) unlink(pending_.temporary.c_str());
  }
  return closed;
}

// Gives the open unnamed file a hidden name in its folder. Linking through
// /proc asks for no privilege; AT_EMPTY_PATH does where /proc is missing.
bool Files::LinkUnnamed(int fd) {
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

}  // namespace copylaunch::posix
