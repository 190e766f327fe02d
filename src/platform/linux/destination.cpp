// SPDX-License-Identifier: MIT
// The Linux destination: created unnamed or hidden and locked, dead runs'
// files removed, flushed, named, its directory flushed.
#include "platform/linux/destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/linux/destination_rules.h"
#include "platform/linux/failure_record.h"

namespace copylaunch::linux_platform {
namespace {

// How often a hidden name is drawn again because one stands there already.
constexpr int TemporaryNameAttempts = 64;

std::atomic<int> unfinished_destinations{0};

// False when the path names no entry a file could be made as.
bool SplitEntryPath(const std::string& path, EntryPath& entry) {
  entry = SplitPath(path);
  return !entry.name.empty() && entry.name != "." && entry.name != "..";
}

// A hidden name in the directory that is not likely to stand there; the
// caller creates it exclusively and tries another when it does.
std::string ChooseTemporaryName(const std::string& directory) {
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
  return directory + '/' + HiddenName(mix);
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the name still reaches the file. A run's hidden name is its own only
// while it does: once something took the file away, another run onto the same
// DEST may have made its own file under that name.
bool NamesFile(const std::string& path, const struct stat& file) {
  struct stat there;
  return lstat(path.c_str(), &there) == 0 && SameFile(there, file);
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
// no /proc), the written descriptor holds the lock and `holder` holds none.
Locked LockWhileWritten(int fd, Descriptor& holder) {
  const DescriptorPath self(fd);
  holder = Descriptor(RetryWhileInterrupted(
      [&] { return open(self.text, O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
  return LockFile(holder.valid() ? holder.get() : fd);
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

// The names a run may write its file under in the directory: the slots the
// destination's name gives, then names drawn at random.
class HiddenNames {
 public:
  explicit HiddenNames(const EntryPath& entry) : entry_(entry) {}

  // The candidate of the given attempt, as a path in the directory.
  std::string PathOf(int attempt) const {
    return attempt < HiddenNameSlots
               ? entry_.directory + '/' + HiddenNameFor(entry_.name, attempt)
               : ChooseTemporaryName(entry_.directory);
  }

 private:
  const EntryPath& entry_;
};

// Removes the files at the destination's hidden names that runs which died
// left, but the run's own. Only a file no lock holds is left over; on a share
// a lock another machine holds may not show, so there it must also have been
// unchanged for long, by the time of the run's own new file. It is unlinked
// only while the name still is that file.
void RemoveDeadRunFiles(int directory, const EntryPath& entry,
                        const struct stat& own, bool local) {
  for (int slot = 0; slot < HiddenNameSlots; ++slot) {
    const std::string name = HiddenNameFor(entry.name, slot);
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Descriptor fd(RetryWhileInterrupted(
        [&] { return openat(directory, name.c_str(), O_RDONLY | Flags); }));
    if (!fd.valid() && errno == EACCES) {
      fd = Descriptor(RetryWhileInterrupted(
          [&] { return openat(directory, name.c_str(), O_WRONLY | Flags); }));
    }
    struct stat held;
    if (!fd.valid() || fstat(fd.get(), &held) != 0 || SameFile(held, own) ||
        !S_ISREG(held.st_mode)) {
      continue;
    }
    HiddenFileFacts facts;
    facts.locks_seen_by_every_writer = local;
    facts.unchanged_seconds =
        static_cast<std::int64_t>(own.st_mtim.tv_sec - held.st_mtim.tv_sec);
    facts.lock_free = LockFile(fd.get()) == Locked::Held;
    struct stat named;
    if (IsDeadRunFile(facts) &&
        fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named)) {
      unlinkat(directory, name.c_str(), 0);
    }
  }
}

// Gives the open unnamed file a hidden name in its directory. Linking through
// /proc asks for no privilege; AT_EMPTY_PATH does on kernels before 6.10.
bool LinkUnnamed(int fd, const HiddenNames& names, std::string& temporary) {
  const DescriptorPath self(fd);
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    temporary = names.PathOf(attempt);
    const char* const name = temporary.c_str();
    if (linkat(AT_FDCWD, self.text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT &&
         linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A descriptor that reaches the written file and can neither read nor write
// it, so that a program started through it never meets its file open for
// writing. Through the hidden name while that still is the file: the rename
// then gives that entry the path's name, which a program started through
// the descriptor takes as its process name; an unnamed file's own entry has
// none. Else through /proc.
Descriptor HoldFile(int fd, const std::string& temporary,
                    const struct stat& file) {
  Descriptor held(RetryWhileInterrupted([&] {
    return open(temporary.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }));
  struct stat reached;
  if (held.valid() && fstat(held.get(), &reached) == 0 &&
      SameFile(reached, file)) {
    return held;
  }
  const DescriptorPath self(fd);
  return Descriptor(RetryWhileInterrupted(
      [&] { return open(self.text, O_PATH | O_CLOEXEC); }));
}

// Whether the unnamed file can be named through /proc: without /proc only
// AT_EMPTY_PATH can, which kernels before 6.10 allow only with a privilege.
bool ReachableThroughProc(int fd) {
  const DescriptorPath self(fd);
  struct stat entry;
  return stat(self.text, &entry) == 0;
}

}  // namespace

// The destination is written where no one can see it: a file with no name
// where the file system offers one, else under a hidden name that is
// created exclusively. Only Keep gives it the path, once it is whole, so the
// path never names a part of a copy, and a program running from an older
// copy never meets a file open for writing. The file is locked before it can
// be seen by name, so that the sweep of another run tells it from one a dead
// run left.
bool Destination::Create(const PathText& path, FilePermissions permissions,
                         FileHandle& handle) {
  if (fd_.valid()) DiscardUnfinished();
  EntryPath entry;
  if (!SplitEntryPath(path, entry)) {
    RecordFailure("cannot create", path, "it names a folder, not a file");
    return false;
  }
  const HiddenNames names(entry);
  // Made before any file is, so that running out of memory leaves none.
  std::string temporary = names.PathOf(0);
  // A directory the user may write in but not read cannot be flushed, nor its
  // entries opened: the copy goes on there without the directory's flush
  // and the removal of dead runs' files, as it did before either existed.
  Descriptor directory(RetryWhileInterrupted([&] {
    return open(entry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }));
  if (!directory.valid() && errno != EACCES) {
    RecordFailure("cannot create", path, errno);
    return false;
  }
  const mode_t mode = static_cast<mode_t>(permissions & 0777);
  Descriptor fd(RetryWhileInterrupted([&] {
    return open(entry.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                mode);
  }));
  // A file system or kernel without unnamed files.
  if (!fd.valid() && errno != EISDIR && errno != EOPNOTSUPP &&
      errno != EINVAL) {
    RecordFailure("cannot create", path, errno);
    return false;
  }
  if (fd.valid() && !ReachableThroughProc(fd.get())) fd.Close();
  const bool unnamed = fd.valid();
  Descriptor holder;
  if (unnamed) (void)LockWhileWritten(fd.get(), holder);
  for (int attempt = 0; !fd.valid() && attempt < TemporaryNameAttempts;
       ++attempt) {
    if (attempt > 0) temporary = names.PathOf(attempt);
    fd = Descriptor(RetryWhileInterrupted([&] {
      return open(temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    }));
    if (!fd.valid() && errno != EEXIST) {
      RecordFailure("cannot create", path, errno);
      break;
    }
    if (!fd.valid()) continue;
    // Between its creation and the lock, another run's sweep may have taken
    // the file away, or be about to: then another name is drawn.
    struct stat held;
    if (LockWhileWritten(fd.get(), holder) == Locked::Taken ||
        fstat(fd.get(), &held) != 0 || !NamesFile(temporary, held)) {
      holder.Close();
      fd.Close();
    }
  }
  if (!fd.valid()) return false;
  // One statfs for all that the file system decides: on a share each is a
  // round trip to the server.
  const std::uint64_t magic = FileSystemMagicOf(fd.get());
  struct stat own;
  if (directory.valid() && fstat(fd.get(), &own) == 0) {
    RemoveDeadRunFiles(directory.get(), entry, own,
                       LocksSeenByEveryWriter(magic));
  }
  kind_ = KindOfFileSystem(magic);
  flushed_ = KeepsFilesAcrossPowerCuts(kind_);
  unnamed_ = unnamed;
  entry_ = std::move(entry);
  temporary_ = std::move(temporary);
  lock_ = std::move(holder);
  directory_ = std::move(directory);
  handle = fd.get();
  fd_ = std::move(fd);
  return true;
}

// The file's data reaches the disk before the file takes any name that
// lasts, and the directory's entry before the copy answers, so that the path
// names the whole copy, or what stood there before, after a power cut too.
// The lock holds until the file has its path, so no sweep of another run
// takes it away.
bool Destination::Keep(FileHandle handle, const PathText& path,
                       Freeing& freeing) {
  if (!Holds(handle)) {
    close(static_cast<int>(handle));
    return false;
  }
  // Taken out, so that the destination holds nothing whatever the answer;
  // closed in the reverse order: the lock, then the directory.
  Descriptor fd = std::move(fd_);
  const Descriptor directory = std::move(directory_);
  const Descriptor lock = std::move(lock_);
  std::string temporary = std::move(temporary_);

  // What the file is, so that each name below is checked to reach it still.
  struct stat placed;
  const bool known = fstat(fd.get(), &placed) == 0;
  if (!known) RecordFailure("cannot write", path, errno);
  const bool data_on_disk = known && (!flushed_ || FlushData(fd.get()));
  if (known && !data_on_disk) RecordFailure("cannot flush", path, errno);
  // An unnamed file takes a hidden name first, once its data is down.
  bool named = !unnamed_;
  if (data_on_disk && !named) {
    named = LinkUnnamed(fd.get(), HiddenNames(entry_), temporary);
    if (!named) RecordFailure("cannot name the copy of", path, errno);
  }
  // The launch starts this very file, whatever the path names by then.
  Descriptor held = data_on_disk && named
                        ? HoldFile(fd.get(), temporary, placed)
                        : Descriptor();
  // With the lock held apart, the file is closed for writing before its name.
  bool closed = !lock.valid() || fd.Close();
  if (!closed) RecordFailure("cannot write", path, errno);
  const bool own = known && named && NamesFile(temporary, placed);
  if (known && named && !own) {
    RecordFailure("cannot rename the copy onto", path,
                  "its hidden file was taken away meanwhile");
  }
  // The old file, held so that its storage is not freed inside the rename
  // (slow for a large file, above all where the disk is told of every freed
  // block) but on a thread once the copy has its name.
  const bool ready = data_on_disk && closed && own;
  Descriptor old;
  if (ready) {
    old = Descriptor(RetryWhileInterrupted(
        [&] { return open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  }
  const bool renamed = ready && rename(temporary.c_str(), path.c_str()) == 0;
  if (ready && !renamed) {
    RecordFailure("cannot rename the copy onto", path, errno);
  }
  if (!renamed && own) unlink(temporary.c_str());
  if (fd.valid()) {
    closed = fd.Close();
    if (!closed) RecordFailure("cannot write", path, errno);
  }
  const bool kept =
      renamed && closed &&
      (!flushed_ || !directory.valid() || FlushDirectory(directory.get()));
  if (renamed && closed && !kept) {
    RecordFailure("cannot flush the folder of", path, errno);
  }
  // The name may be on the disk already with the data not reachable from it,
  // so the path gives it up, only while it still names this run's file, and
  // only where nothing stood before: an old file is gone already, and the
  // whole copy is more than an empty name.
  if (renamed && !kept && !old.valid() && NamesFile(path, placed)) {
    unlink(path.c_str());
  }
  if (renamed) freeing.Start(std::move(old));
  kept_ = kept ? std::move(held) : Descriptor();
  return kept;
}

bool Destination::Holds(FileHandle handle) const {
  return fd_.valid() && static_cast<int>(handle) == fd_.get();
}

bool Destination::Discard() {
  struct stat held;
  if (!unnamed_ && fstat(fd_.get(), &held) == 0 &&
      NamesFile(temporary_, held)) {
    unlink(temporary_.c_str());
  }
  const bool closed = fd_.Close();
  lock_.Close();
  directory_.Close();
  return closed;
}

Destination::~Destination() {
  if (fd_.valid()) DiscardUnfinished();
}

void Destination::DiscardUnfinished() {
  ++unfinished_destinations;
  (void)Discard();
}

int Destination::Unfinished() { return unfinished_destinations.load(); }

}  // namespace copylaunch::linux_platform
