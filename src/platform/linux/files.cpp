// SPDX-License-Identifier: MIT
// The Linux file calls: identity, deletion, the source's read, the
// destination's naming.
#include "platform/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/linux/calls.h"
#include "platform/linux/files_rules.h"

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t FreeingStack = std::size_t{64} << 10;
// Storage, in the 512-byte blocks of st_blocks, from which a deleted file is
// freed on a thread of its own: 1 MiB.
constexpr blkcnt_t FreeAsideBlocks = 2048;

void* CloseOnThread(void* held) {
  close(*static_cast<const int*>(held));
  return nullptr;
}

// The directory that holds the path's last entry, and that entry's name,
// empty when the path ends in a slash.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the path's own order
void SplitPath(const std::string& path, std::string& directory,
               std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  directory = slash == std::string::npos ? std::string(".")
              : slash == 0               ? std::string("/")
                                         : path.substr(0, slash);
}

// The directory and the name of the entry the path ends in; the name stays
// empty when unknown. For the file a path reaches, the caller passes its real
// path.
void LocateHoldingEntry(const std::string& entry_path, FileIdentity& identity) {
  std::string directory;
  std::string name;
  SplitPath(entry_path, directory, name);
  struct stat entry;
  if (name.empty() || stat(directory.c_str(), &entry) != 0) return;
  identity.directory_volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.directory_index = static_cast<std::uint64_t>(entry.st_ino);
  identity.entry_name = name;
}

void TakeIdentity(const struct stat& entry, FileIdentity& identity) {
  identity.volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.st_ino);
  identity.link_count = static_cast<std::uint64_t>(entry.st_nlink);
}

// The directory that holds the path's entry and the entry's name; false when
// the path names no entry a file could be made as.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the path's own order
bool SplitEntryPath(const std::string& path, std::string& directory,
                    std::string& name) {
  SplitPath(path, directory, name);
  return !name.empty() && name != "." && name != "..";
}

// A hidden name in the directory that is not likely to stand there; the caller
// creates it exclusively and tries another when it does.
void ChooseTemporaryName(const std::string& directory, std::string& temporary) {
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
  temporary = directory;
  temporary += '/';
  temporary += HiddenName(mix);
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The lock a run holds on its file while it writes it, so that another run's
// sweep leaves it be. A file system without locks answers ENOLCK, EOPNOTSUPP
// or EINVAL: the file is then written unlocked, and no sweep there removes
// anything.
enum class Locked { Held, Taken, Unlockable };
Locked LockFile(int fd) {
  if (RetryWhileInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) ==
      0) {
    return Locked::Held;
  }
  return errno == EWOULDBLOCK ? Locked::Taken : Locked::Unlockable;
}

// The lock is held on a descriptor of its own, opened for reading, so that
// the file is closed for writing before it takes its name while the lock
// still holds: a program started from the path meanwhile never finds it open
// for writing. Where that cannot be opened (a file its owner may not read,
// no /proc), the written descriptor holds the lock and `holder` is -1.
Locked LockWhileWritten(int fd, int& holder) {
  char self[32];
  // A descriptor's number always fits, so the count is known.
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  holder = RetryWhileInterrupted(
      [&] { return open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  return LockFile(holder >= 0 ? holder : fd);
}

void CloseHeld(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The flush of the file's data and of whatever its reading needs (its
// length, its blocks); a file system that cannot flush a file says EINVAL.
bool FlushData(int fd) {
  return RetryWhileInterrupted([&] { return fdatasync(fd); }) == 0 ||
         errno == EINVAL;
}

bool FlushDirectory(int fd) {
  return RetryWhileInterrupted([&] { return fsync(fd); }) == 0 ||
         errno == EINVAL;
}

// Removes the files under the tool's hidden names that a run which died left
// in the directory. A live run holds the lock on its file, so only a file
// whose lock this run takes is left over, and it is unlinked only while the
// name still is that file.
void SweepLeftovers(int directory) {
  const int listing = RetryWhileInterrupted([&] {
    return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (listing < 0) return;
  DIR* const entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (!IsHiddenName(entry->d_name) ||
        (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) {
      continue;
    }
    const char* const name = entry->d_name;
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = RetryWhileInterrupted(
        [&] { return openat(directory, name, O_RDONLY | Flags); });
    if (fd < 0 && errno == EACCES) {
      fd = RetryWhileInterrupted(
          [&] { return openat(directory, name, O_WRONLY | Flags); });
    }
    if (fd < 0) continue;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        LockFile(fd) == Locked::Held &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named)) {
      unlinkat(directory, name, 0);
    }
    close(fd);
  }
  closedir(entries);
}

// How often a hidden name is drawn again because one stands there already.
constexpr int TemporaryNameAttempts = 64;

}  // namespace

FileSystemKind KindOfFileSystemOf(int fd) {
  struct statfs system;
  return fstatfs(fd, &system) == 0
             ? KindOfFileSystem(static_cast<std::uint64_t>(system.f_type))
             : FileSystemKind::Disk;
}

bool Files::FileExistsAsFile(const PathText& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

// The entry is held open across the unlink, so that the last reference to
// the file, and with it the freeing of its storage (slow for a large file,
// above all where the disk is told of every freed block), stays here; it is
// handed to a thread of its own and goes on beside the copy.
bool Files::RemoveFile(const PathText& path) {
  const int held = RetryWhileInterrupted(
      [&] { return open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (unlink(path.c_str()) != 0) {
    // A name the file system no longer finds is cleared, whatever a stale
    // cache of attributes (a share's) still showed.
    const bool gone = errno == ENOENT;
    if (held >= 0) close(held);
    return gone;
  }
  if (held < 0) return true;
  // A small file is freed at once, in less time than a thread takes to start.
  struct stat entry;
  if (fstat(held, &entry) == 0 && entry.st_blocks < FreeAsideBlocks) {
    close(held);
  } else {
    FreeAside(held);
  }
  return true;
}

void Files::FreeAside(int held) {
  WaitForFreeing();
  freeing_fd_ = held;
  freeing_ =
      StartThread(freeing_thread_, FreeingStack, CloseOnThread, &freeing_fd_);
  if (!freeing_) close(held);
}

bool Files::WaitForFreeing() {
  if (!freeing_) return false;
  pthread_join(freeing_thread_, nullptr);
  freeing_ = false;
  return true;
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

bool Files::ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                         std::uint32_t& done) {
  const ssize_t got = RetryWhileInterrupted(
      [&] { return read(static_cast<int>(handle), into, count); });
  done = got > 0 ? static_cast<std::uint32_t>(got) : 0;
  return got >= 0;
}

// The destination is written where no one can see it: a file with no name
// where the file system offers one, else under a hidden name that is
// created exclusively. Only KeepDestinationFile gives it the path, once
// it is whole, so the path never names a part of a copy, and a program
// running from an older copy never meets a file open for writing. The file
// is locked before it can be seen by name, so that the sweep of another run
// tells it from one a dead run left.
bool Files::CreateDestinationFile(const PathText& path,
                                  FilePermissions permissions,
                                  FileHandle& handle) {
  std::string directory;
  std::string name;
  if (pending_.fd >= 0 || !SplitEntryPath(path, directory, name)) return false;
  // Made before any file is, so that running out of memory leaves none.
  std::string temporary;
  ChooseTemporaryName(directory, temporary);
  // A directory the user may write in but not read cannot be listed or
  // flushed: the copy goes on there without the sweep and the directory's
  // flush, as it did before either existed.
  int directory_fd = RetryWhileInterrupted([&] {
    return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (directory_fd < 0 && errno != EACCES) return false;
  if (directory_fd >= 0) SweepLeftovers(directory_fd);
  const mode_t mode = static_cast<mode_t>(permissions & 0777);
  int fd = RetryWhileInterrupted([&] {
    return open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  });
  // A file system or kernel without unnamed files.
  if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
    CloseHeld(directory_fd);
    return false;
  }
  const bool unnamed = fd >= 0;
  int holder = -1;
  if (unnamed) (void)LockWhileWritten(fd, holder);
  for (int attempt = 0; fd < 0 && attempt < TemporaryNameAttempts; ++attempt) {
    if (attempt > 0) ChooseTemporaryName(directory, temporary);
    fd = RetryWhileInterrupted([&] {
      return open(temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    });
    if (fd < 0 && errno != EEXIST) break;
    if (fd < 0) continue;
    // Between its creation and the lock, another run's sweep may have taken
    // the file away, or be about to: then another name is drawn.
    struct stat held;
    struct stat named;
    if (LockWhileWritten(fd, holder) == Locked::Taken ||
        fstat(fd, &held) != 0 || lstat(temporary.c_str(), &named) != 0 ||
        !SameFile(held, named)) {
      CloseHeld(holder);
      CloseHeld(fd);
    }
  }
  if (fd < 0) {
    CloseHeld(directory_fd);
    return false;
  }
  pending_.fd = fd;
  pending_.lock_fd = holder;
  pending_.directory_fd = directory_fd;
  pending_.unnamed = unnamed;
  pending_.flush = KeepsFilesAcrossPowerCuts(KindOfFileSystemOf(fd));
  pending_.directory = std::move(directory);
  pending_.temporary = std::move(temporary);
  handle = fd;
  return true;
}

// The file's data reaches the disk before the file takes any name that
// lasts, and the directory's entry before the copy answers, so that the path
// names the whole copy, or nothing, after a power cut too. The lock holds
// until the file has its path, so no sweep of another run takes it away.
bool Files::KeepDestinationFile(FileHandle handle, const PathText& path) {
  int fd = static_cast<int>(handle);
  if (fd != pending_.fd) {
    close(fd);
    return false;
  }
  PendingDestination pending = std::move(pending_);
  pending_ = PendingDestination{};
  struct stat placed;
  bool named = !pending.unnamed;
  const bool ready = (!pending.flush || FlushData(fd)) &&
                     fstat(fd, &placed) == 0 &&
                     (named || (named = LinkUnnamed(fd, pending)));
  bool closed = true;
  if (pending.lock_fd >= 0) {
    closed = close(fd) == 0;
    fd = -1;
  }
  const bool renamed =
      ready && closed && rename(pending.temporary.c_str(), path.c_str()) == 0;
  if (!renamed && named) unlink(pending.temporary.c_str());
  if (fd >= 0) closed = close(fd) == 0;
  const bool kept = renamed && closed &&
                    (!pending.flush || pending.directory_fd < 0 ||
                     FlushDirectory(pending.directory_fd));
  if (renamed && !kept) {
    // The name may be on the disk already with the data not reachable from
    // it, so the path gives it up; only while it still names this run's file.
    struct stat there;
    if (lstat(path.c_str(), &there) == 0 && SameFile(there, placed)) {
      unlink(path.c_str());
    }
  }
  CloseHeld(pending.lock_fd);
  CloseHeld(pending.directory_fd);
  return kept;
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
  if (fd == pending_.fd && !pending_.unnamed) {
    unlink(pending_.temporary.c_str());
  }
  const bool closed = close(fd) == 0;
  if (fd == pending_.fd) {
    CloseHeld(pending_.lock_fd);
    CloseHeld(pending_.directory_fd);
    pending_ = PendingDestination{};
  }
  return closed;
}

// Gives the open unnamed file a hidden name in its directory. Linking through
// /proc asks for no privilege; AT_EMPTY_PATH does where /proc is missing.
bool Files::LinkUnnamed(int fd, PendingDestination& pending) {
  char self[32];
  // A descriptor's number always fits, so the count is known.
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    if (attempt > 0) ChooseTemporaryName(pending.directory, pending.temporary);
    const char* temporary = pending.temporary.c_str();
    if (linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT &&
         linkat(fd, "", AT_FDCWD, temporary, AT_EMPTY_PATH) == 0)) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace copylaunch::linux_platform
