// SPDX-License-Identifier: MIT
// The Linux destination from its creation to its name: written unnamed or
// under a hidden name and locked, the files that dead runs left removed, its
// data flushed before it takes the path, and the directory flushed after.
#pragma once

#include <string>
#include <utility>

#include "platform/linux/calls.h"
#include "platform/linux/freeing.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The destination being written, one at a time, and where it is to be named.
// Every Create ends in Keep or Discard. One that does not is the caller's
// fault: the file is discarded when the next Create comes or the
// destination goes, and counted, so that the tests see it.
class Destination {
 public:
  Destination() = default;
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // CreateDestinationFile and KeepDestinationFile in platform.h; the storage
  // of the file the kept one replaced is freed by `freeing`.
  bool Create(const PathText& path, FilePermissions permissions,
              FileHandle& handle);
  bool Keep(FileHandle handle, const PathText& path, Freeing& freeing);

  // Whether the handle is the destination being written.
  bool Holds(FileHandle handle) const;
  // Closes the destination being written and removes what it left: a
  // destination never kept is discarded. False when close reported an error.
  bool Discard();
  // Whether the destination being written is flushed before it is named.
  bool flushed() const { return fd_.valid() && flushed_; }
  // The kind of file system that holds it.
  FileSystemKind kind() const { return kind_; }
  // A descriptor (O_PATH) of the file the last Keep named, held from before
  // the file took its path, so that the launch can start that very file
  // whatever the path names by then; none after a failed Keep, or when it
  // could not be opened.
  Descriptor TakeKept() { return std::move(kept_); }

  // How many destinations of this process were neither kept nor discarded.
  static int Unfinished();

 private:
  void DiscardUnfinished();

  Descriptor fd_;
  // A descriptor that holds the file's lock apart from `fd_`, or none.
  Descriptor lock_;
  Descriptor directory_;
  bool unnamed_ = false;
  // False where the file lives in memory, which no flush makes last.
  bool flushed_ = true;
  FileSystemKind kind_ = FileSystemKind::Disk;
  EntryPath entry_;
  // The hidden name; an unnamed file takes it only when it is kept.
  std::string temporary_;
  Descriptor kept_;
};

}  // namespace copylaunch::linux_platform
