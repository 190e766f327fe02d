// SPDX-License-Identifier: MIT
// The Linux file calls on paths and open files: existence, identity,
// whether the old destination may be replaced, and the source's open and
// length.
#include "platform/linux/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/calls.h"
#include "platform/linux/destination_rules.h"
#include "platform/linux/failure_record.h"
#include "platform/linux/file_system_rules.h"

namespace copylaunch::linux_platform {
namespace {

// STATX_ATTR_MOUNT_ROOT, which older headers lack; kernels before 5.8 never
// set it, and the device then tells.
constexpr std::uint64_t MountRootAttribute = 0x2000;

// What the clearing asks of an entry, links not followed.
struct EntryLook {
  mode_t mode = 0;
  dev_t device = 0;
  uid_t owner = 0;
  bool mount_root = false;
  // Whether the kernel tells a mount point (5.8 on); before, a device other
  // than the folder's does.
  bool mount_root_told = false;
  bool unchangeable = false;  // immutable or append-only
};

// statx tells a mount point by its flag even where a bind mount keeps the
// device, or where an overlay gives a file its lower layer's device, and the
// file's immutable and append-only flags without opening it;
// lstat stands in where the kernel has no statx, or a seccomp filter refuses
// it (EPERM, which statx itself never answers).
bool LookAtEntry(const char* path, EntryLook& look) {
  struct statx entry {};
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_UID, &entry) == 0) {
    look.mode = entry.stx_mode;
    look.device = makedev(entry.stx_dev_major, entry.stx_dev_minor);
    look.owner = entry.stx_uid;
    const std::uint64_t told = entry.stx_attributes_mask & entry.stx_attributes;
    look.mount_root = (told & MountRootAttribute) != 0;
    look.mount_root_told =
        (entry.stx_attributes_mask & MountRootAttribute) != 0;
    look.unchangeable =
        (told & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
    return true;
  }
  if (errno != ENOSYS && errno != EPERM) return false;
  struct stat found;
  if (lstat(path, &found) != 0) return false;
  look.mode = found.st_mode;
  look.device = found.st_dev;
  look.owner = found.st_uid;
  return true;
}

// Records in the identity the directory that holds the path's last entry and
// that entry's name; the name stays empty when unknown. For the file a path
// reaches, the caller passes its real path.
void FindContainingDirectory(const std::string& entry_path,
                             FileIdentity& identity) {
  const EntryPath split = SplitPath(entry_path);
  struct stat entry;
  if (split.name.empty() || stat(split.directory.c_str(), &entry) != 0) return;
  identity.directory_volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.directory_index = static_cast<std::uint64_t>(entry.st_ino);
  identity.entry_name = split.name;
}

void TakeIdentity(const struct stat& entry, FileIdentity& identity) {
  identity.volume = static_cast<std::uint64_t>(entry.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.st_ino);
  identity.link_count = static_cast<std::uint64_t>(entry.st_nlink);
}

// A component that is no folder (ENOTDIR) names no entry either.
IdentityAnswer FailedIdentity(int error) {
  return error == ENOENT || error == ENOTDIR ? IdentityAnswer::NoSuchEntry
                                             : IdentityAnswer::CannotTell;
}

// What the open would find of a plain file it could not open for want of a
// descriptor, judged by the path alone: a file system that stores its files,
// and leave to read (access, by the real ids, which are the open's own for a
// tool that is never set-id).
bool OpensOnceAHandleIsFree(const PathText& path) {
  struct statfs system;
  const std::uint64_t magic = statfs(path.c_str(), &system) == 0
                                  ? static_cast<std::uint64_t>(system.f_type)
                                  : 0;
  return !MakesFilesUpWhenRead(magic) && access(path.c_str(), R_OK) == 0;
}

// Why an entry that is no plain file is not copied: its length says nothing
// of what reading it gives, and opening a device may act on it.
const char* WhatIsNoPlainFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is no plain file";
}

// Whether the stat or fstat that answered `looked` found a plain file; a
// refusal's cause is recorded.
bool FoundPlainFile(int looked, const struct stat& entry,
                    const PathText& path) {
  if (looked != 0) {
    RecordFailure("cannot open", path, errno);
    return false;
  }
  if (!S_ISREG(entry.st_mode)) {
    RecordFailure("cannot copy", path, WhatIsNoPlainFile(entry.st_mode));
    return false;
  }
  return true;
}

}  // namespace

bool Files::FileExistsAsFile(const PathText& path) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0) {
    RecordFailure("cannot find", path, errno);
    return false;
  }
  if (S_ISDIR(entry.st_mode)) {
    RecordFailure("cannot copy", path, WhatIsNoPlainFile(entry.st_mode));
    return false;
  }
  return true;
}

// Nothing is deleted: the old file stands under its name until the copy's
// rename replaces it whole, so a copy that fails, or a run that is killed,
// leaves it in place. What is asked here is whether that rename may replace
// it, as far as the system tells before trying.
RemovalAnswer Files::RemoveFile(const PathText& path) {
  ReplacementFacts facts;
  EntryLook entry;
  if (!LookAtEntry(path.c_str(), entry)) {
    // A name the file system no longer finds is cleared, whatever a stale
    // cache of attributes (a share's) still showed.
    facts.gone = errno == ENOENT;
    if (!facts.gone) RecordFailure("cannot replace", path, errno);
    return ReplacementAnswer(facts);
  }
  const EntryPath split = SplitPath(path);
  EntryLook folder;
  facts.looked_at = LookAtEntry(split.directory.c_str(), folder);
  facts.directory = S_ISDIR(entry.mode);
  facts.mount_point =
      entry.mount_root || (!entry.mount_root_told && facts.looked_at &&
                           entry.device != folder.device);
  facts.unchangeable = entry.unchangeable || folder.unchangeable;
  if (access(split.directory.c_str(), W_OK | X_OK) != 0) {
    facts.read_only = errno == EROFS;
    // An immutable folder answers EPERM.
    facts.unchangeable = facts.unchangeable || errno == EPERM;
    facts.folder_refuses = true;
  }
  const uid_t caller = geteuid();
  if ((folder.mode & S_ISVTX) != 0 && caller != 0 && caller != entry.owner &&
      caller != folder.owner) {
    facts.folder_refuses = true;
  }
  const RemovalAnswer answer = ReplacementAnswer(facts);
  if (answer != RemovalAnswer::Cleared) {
    const std::string reason(ReplacementRefusal(facts));
    RecordFailure("cannot replace", path,
                  reason.empty() ? "it cannot be examined" : reason.c_str());
  }
  return answer;
}

IdentityAnswer Files::IdentifyFile(const PathText& path,
                                   FileIdentity& identity) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0) return FailedIdentity(errno);
  TakeIdentity(entry, identity);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) {
    FindContainingDirectory(resolved, identity);
  }
  return IdentityAnswer::Known;
}

IdentityAnswer Files::IdentifyEntry(const PathText& path,
                                    FileIdentity& identity) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return FailedIdentity(errno);
  TakeIdentity(entry, identity);
  FindContainingDirectory(path, identity);
  return IdentityAnswer::Known;
}

bool Files::OpenSourceFile(const PathText& path, SourceFile& source) {
  // The entry's type is read before it is opened, so that no device is
  // opened (a tape rewinds on closing, a watchdog starts) and no FIFO or
  // socket; the descriptor's is read again, for an entry changed meanwhile.
  struct stat entry;
  if (!FoundPlainFile(stat(path.c_str(), &entry), entry, path)) return false;
  // O_NONBLOCK: a FIFO put there since must not hold the tool on opening.
  Descriptor fd(RetryWhileInterrupted([&] {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (!fd.valid()) {
    const int error = errno;
    RecordFailure("cannot open", path, error);
    source.no_handle_left =
        (error == EMFILE || error == ENFILE) && OpensOnceAHandleIsFree(path);
    return false;
  }
  if (!FoundPlainFile(fstat(fd.get(), &entry), entry, path)) return false;
  if (MakesFilesUpWhenRead(FileSystemMagicOf(fd.get()))) {
    RecordFailure("cannot copy", path,
                  "its file system makes its content up as it is read, so "
                  "its length says nothing of it");
    return false;
  }
  source.permissions = static_cast<FilePermissions>(entry.st_mode & 0777);
  source.handle = fd.Release();
  return true;
}

bool Files::MeasureFileLength(FileHandle handle, std::int64_t& length) {
  const int fd = static_cast<int>(handle);
  const off_t end = lseek(fd, 0, SEEK_SET) < 0 ? -1 : lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) < 0) {
    RecordFailure("cannot measure", CopiedFile::Source, errno);
    return false;
  }
  length = static_cast<std::int64_t>(end);
  return true;
}

bool Files::WriteFilePart(FileHandle handle, const char* from,
                          std::uint32_t count, std::uint32_t& done) {
  const ssize_t put = RetryWhileInterrupted(
      [&] { return write(static_cast<int>(handle), from, count); });
  done = put > 0 ? static_cast<std::uint32_t>(put) : 0;
  return put >= 0;
}

bool Files::CloseFile(FileHandle handle) {
  return close(static_cast<int>(handle)) == 0;
}

}  // namespace copylaunch::linux_platform
