#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A FUSE file system over a backing folder that keeps, beside what its
files hold now, what a disk with a volatile write cache would still hold if
the power were cut at this moment, and cuts the power on command.

The disk it models, the worst that POSIX allows and close to what ext4 does
within its writeback delay:
- A file's data (its bytes and its size) is on the disk only as it was at
  its last fsync or fdatasync; a new file never flushed holds nothing.
- The namespace operations (create, link, rename, unlink, mkdir, rmdir)
  reach the disk in the order they were made, each at the latest when its
  directory is fsync'ed, which forces every one made before it. A cut keeps
  a prefix of them: at least the forced ones, at most all of them
  (`materialize` builds the state for any prefix in between).
- No unnamed files (O_TMPFILE) and no ioctl; locks are the kernel's own.

The power is cut by writing to the control file /.powercut (hidden from
listings), or before the operation that would be the N-th to change
something (`--cut-at N`): from then on every call fails with EIO. When the
file system is unmounted it writes its state, as JSON, to WORK/state.json:
the operations it counted (the trace a run leaves), the namespace
operations, how many of them a directory flush forced, and where the
durable data of each file is. `materialize` lays that out as a fresh
backing folder, which is what a remount after the cut shows.

  powercut_fs.py BACKING WORK MOUNTPOINT [--cut-at N]

WORK holds the links that keep every file's data and the copies of data
that has changed since its last flush. Run it with an interpreter that has
Debian's python3-fusepy module. (python3-fuse 1.0.5 crashes on a directory's
fsync, the very call this file system is for.)
"""
import argparse
import errno
import json
import os
import shutil
import stat
import sys

CONTROL = "/.powercut"


def failed(code=errno.EIO):
    return OSError(code, os.strerror(code))


class Disk:
    """What the backing folder holds now, and what the disk would hold."""

    def __init__(self, backing, work, cut_at):
        self.backing = backing
        self.store = os.path.join(work, "store")
        self.state_path = os.path.join(work, "state.json")
        os.makedirs(self.store)
        self.cut_at = cut_at
        self.cut = False
        self.trace = []
        self.namespace_ops = []
        self.forced = 0
        self.copies = 0
        # inode -> "live" (the disk holds what the file holds now), "empty",
        # or the path of a copy of what the disk holds.
        self.durable = {}
        self.initial = []
        for folder, folders, files in os.walk(backing):
            relative = os.path.relpath(folder, backing)
            for name in sorted(folders):
                self.initial.append(["dir", self.clean(os.path.join(relative, name))])
            for name in sorted(files):
                path = self.clean(os.path.join(relative, name))
                inode = self.keep(path)
                self.initial.append(["file", path, inode])

    @staticmethod
    def clean(relative):
        relative = os.path.normpath(relative)
        return "/" if relative == "." else "/" + relative

    def real(self, path):
        return self.backing + path

    def keep(self, path):
        """Links the file into the store, so that its data outlives its
        names until the state is written."""
        inode = os.lstat(self.real(path)).st_ino
        kept = os.path.join(self.store, str(inode))
        if not os.path.exists(kept):
            os.link(self.real(path), kept)
        self.durable.setdefault(inode, "live")
        return inode

    def enter(self, kind, *details):
        """Every call passes here: it fails once the power is cut, and a call
        that changes something is counted, and may be the one that cuts."""
        if self.cut:
            raise failed()
        if kind is None:
            return
        if self.cut_at is not None and len(self.trace) >= self.cut_at:
            self.cut = True
            raise failed()
        self.trace.append([kind, *details])

    def change_data(self, inode):
        """Before the first change since the file's last flush, keeps a copy
        of what the disk holds."""
        if self.durable.get(inode, "live") == "live":
            self.copies += 1
            copy = os.path.join(self.store, "flushed-%d-%d" % (inode, self.copies))
            shutil.copyfile(os.path.join(self.store, str(inode)), copy)
            self.durable[inode] = copy

    def flush_data(self, inode):
        previous = self.durable.get(inode)
        if previous not in (None, "live", "empty"):
            os.unlink(previous)
        self.durable[inode] = "live"

    def namespace(self, *operation):
        self.namespace_ops.append(list(operation))

    def write_state(self):
        state = {
            "cut": self.cut,
            "trace": self.trace,
            "initial": self.initial,
            "namespace_ops": self.namespace_ops,
            "forced": self.forced,
            "store": self.store,
            "durable": {str(inode): where for inode, where in self.durable.items()},
        }
        with open(self.state_path + ".part", "w") as file:
            json.dump(state, file)
        os.rename(self.state_path + ".part", self.state_path)


def durable_names(state, prefix):
    """The disk's folders and files, path -> inode (None for a folder),
    after the initial state and the first `prefix` namespace operations."""
    names = {}
    for entry in state["initial"]:
        names[entry[1]] = entry[2] if entry[0] == "file" else None
    for operation in state["namespace_ops"][:prefix]:
        kind = operation[0]
        if kind in ("create", "mkdir"):
            names[operation[1]] = operation[2] if kind == "create" else None
        elif kind in ("unlink", "rmdir"):
            names.pop(operation[1], None)
        elif kind == "rename":
            if operation[1] in names:
                moved = names.pop(operation[1])
                names[operation[2]] = moved
                if moved is None:
                    below = [p for p in names if p.startswith(operation[1] + "/")]
                    for path in below:
                        names[operation[2] + path[len(operation[1]):]] = names.pop(path)
        elif kind == "link":
            if operation[1] in names:
                names[operation[2]] = names[operation[1]]
    return names


def materialize(state, prefix, target):
    """Lays out in target what the disk holds with the first `prefix`
    namespace operations on it. Files are hard links to the kept data, so
    nothing here may change one in place while another state still needs
    it."""
    names = durable_names(state, prefix)
    os.makedirs(target, exist_ok=True)
    for path in sorted(p for p, inode in names.items() if inode is None and p != "/"):
        os.makedirs(target + path, exist_ok=True)
    for path, inode in sorted(names.items()):
        if inode is None:
            continue
        where = state["durable"][str(inode)]
        kept = os.path.join(state["store"], str(inode))
        if where == "live":
            os.link(kept, target + path)
        elif where == "empty":
            with open(target + path, "wb"):
                pass
            os.chmod(target + path, stat.S_IMODE(os.stat(kept).st_mode))
        else:
            os.link(where, target + path)
    return names


# The handle of the control file; the others are the backing files' own.
CONTROL_HANDLE = 1 << 62


class PowerCutOperations:
    """The calls of the file system, as fusepy makes them: each on a path,
    and those on an open file with the backing file's descriptor."""

    use_ns = True

    def __init__(self, disk):
        self.disk = disk
        self.real = disk.real

    def __call__(self, name, *arguments):
        return getattr(self, name)(*arguments)

    @staticmethod
    def attributes(found):
        # A file's link in the store is not one of its names.
        links = found.st_nlink - 1 if stat.S_ISREG(found.st_mode) else found.st_nlink
        return {
            "st_mode": found.st_mode, "st_ino": found.st_ino, "st_nlink": max(1, links),
            "st_uid": found.st_uid, "st_gid": found.st_gid, "st_size": found.st_size,
            "st_blocks": found.st_blocks, "st_blksize": found.st_blksize,
            "st_atime": found.st_atime_ns, "st_mtime": found.st_mtime_ns,
            "st_ctime": found.st_ctime_ns,
        }

    def getattr(self, path, fh=None):
        if path == CONTROL:
            return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": 0}
        self.disk.enter(None)
        found = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
        return self.attributes(found)

    def access(self, path, mode):
        if path != CONTROL:
            self.disk.enter(None)
            os.lstat(self.real(path))

    def statfs(self, path):
        self.disk.enter(None)
        found = os.statvfs(self.disk.backing)
        return {key: getattr(found, key) for key in dir(found) if key.startswith("f_")}

    def readlink(self, path):
        self.disk.enter(None)
        return os.readlink(self.real(path))

    def opendir(self, path):
        self.disk.enter(None)
        return 0

    def readdir(self, path, fh):
        self.disk.enter(None)
        entries = []
        for name in [".", ".."] + os.listdir(self.real(path)):
            found = os.lstat(os.path.join(self.real(path), name))
            # An entry without its inode number is one that listings skip.
            entries.append((name, {"st_ino": found.st_ino, "st_mode": found.st_mode}, 0))
        return entries

    def releasedir(self, path, fh):
        pass

    def fsyncdir(self, path, data_only, fh):
        self.disk.enter("fsyncdir", path)
        self.disk.forced = len(self.disk.namespace_ops)

    def create(self, path, mode):
        self.disk.enter("create", path)
        fd = os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)
        inode = self.disk.keep(path)
        self.disk.durable[inode] = "empty"
        self.disk.namespace("create", path, inode)
        return fd

    def open(self, path, flags):
        if path == CONTROL:
            return CONTROL_HANDLE
        truncating = bool(flags & os.O_TRUNC) and flags & os.O_ACCMODE != os.O_RDONLY
        self.disk.enter("truncate" if truncating else None, path)
        if truncating:
            self.disk.change_data(os.lstat(self.real(path)).st_ino)
        return os.open(self.real(path), flags & ~os.O_CREAT)

    def read(self, path, size, offset, fh):
        if fh == CONTROL_HANDLE:
            return b""
        self.disk.enter(None)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if fh == CONTROL_HANDLE:
            self.disk.cut = True
            return len(data)
        self.disk.enter("write", offset, len(data))
        self.disk.change_data(os.fstat(fh).st_ino)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if path == CONTROL or fh == CONTROL_HANDLE:
            return
        self.disk.enter("truncate", length)
        if fh is None:
            self.disk.change_data(os.lstat(self.real(path)).st_ino)
            os.truncate(self.real(path), length)
        else:
            self.disk.change_data(os.fstat(fh).st_ino)
            os.ftruncate(fh, length)

    def fsync(self, path, data_only, fh):
        if fh == CONTROL_HANDLE:
            return
        self.disk.enter("fdatasync" if data_only else "fsync")
        self.disk.flush_data(os.fstat(fh).st_ino)

    def flush(self, path, fh):
        if fh != CONTROL_HANDLE:
            self.disk.enter(None)

    def release(self, path, fh):
        if fh != CONTROL_HANDLE:
            os.close(fh)

    def unlink(self, path):
        self.disk.enter("unlink", path)
        os.unlink(self.real(path))
        self.disk.namespace("unlink", path)

    def rmdir(self, path):
        self.disk.enter("rmdir", path)
        os.rmdir(self.real(path))
        self.disk.namespace("rmdir", path)

    def mkdir(self, path, mode):
        self.disk.enter("mkdir", path)
        os.mkdir(self.real(path), mode)
        self.disk.namespace("mkdir", path)

    def rename(self, old, new):
        self.disk.enter("rename", old, new)
        os.rename(self.real(old), self.real(new))
        self.disk.namespace("rename", old, new)

    def link(self, new, old):
        self.disk.enter("link", old, new)
        os.link(self.real(old), self.real(new))
        self.disk.namespace("link", old, new)

    def chmod(self, path, mode):
        self.disk.enter("chmod", path)
        os.chmod(self.real(path), mode)

    def chown(self, path, user, group):
        self.disk.enter("chown", path)
        os.chown(self.real(path), user, group)

    def utimens(self, path, times=None):
        self.disk.enter("utimens", path)
        os.utime(self.real(path), ns=times)


def serve(arguments):
    import fusepy  # pylint: disable=import-outside-toplevel

    disk = Disk(arguments.backing, arguments.work, arguments.cut_at)
    # Every lookup and attribute comes from here, and an open file's entry
    # goes when its last name does, as on a disk.
    fusepy.FUSE(PowerCutOperations(disk), arguments.mountpoint, foreground=True,
                nothreads=True, debug=bool(os.environ.get("POWERCUT_FS_DEBUG")),
                use_ino=True, hard_remove=True, big_writes=True, max_write=131072,
                attr_timeout=0, entry_timeout=0, negative_timeout=0, fsname="powercut")
    disk.write_state()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("backing")
    parser.add_argument("work")
    parser.add_argument("mountpoint")
    parser.add_argument("--cut-at", type=int, default=None,
                        help="cut the power before the N-th call that changes something")
    serve(parser.parse_args())
    return 0


if __name__ == "__main__":
    sys.exit(main())
