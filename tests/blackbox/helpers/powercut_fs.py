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
file system is unmounted it writes its state, as JSON, to the --state file:
the operations it counted (the trace a run leaves), the namespace
operations, how many of them a directory flush forced, and where the
durable data of each file is. `materialize` lays that out as a fresh
backing folder, which is what a remount after the cut shows.

  powercut_fs.py BACKING WORK MOUNTPOINT [--cut-at N]

WORK holds the links that keep every file's data and the copies of data
that has changed since its last flush, and state.json at the end. Run it
with an interpreter that has Debian's python3-fuse module.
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


def serve(arguments):
    import fuse  # pylint: disable=import-outside-toplevel

    fuse.fuse_python_api = (0, 2)
    disk = Disk(arguments.backing, arguments.work, arguments.cut_at)

    def seen(result, adjust_links):
        """A stat for the kernel; a file's link in the store is not counted."""
        out = fuse.Stat()
        for field in ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid",
                      "st_size", "st_atime", "st_mtime", "st_ctime"):
            setattr(out, field, getattr(result, field))
        if adjust_links and stat.S_ISREG(result.st_mode):
            out.st_nlink = max(1, result.st_nlink - 1)
        out.st_blocks = result.st_blocks
        out.st_blksize = result.st_blksize
        return out

    class File:
        def __init__(self, path, flags, *mode):
            self.control = path == CONTROL
            if self.control:
                self.direct_io = True
                self.fd = -1
                return
            creating = bool(mode)
            truncating = bool(flags & os.O_TRUNC) and flags & os.O_ACCMODE != os.O_RDONLY
            disk.enter("create" if creating else "truncate" if truncating else None, path)
            if creating:
                self.fd = os.open(disk.real(path), flags, *mode)
                inode = os.fstat(self.fd).st_ino
                disk.keep(path)
                disk.durable[inode] = "empty"
                disk.namespace("create", path, inode)
            else:
                if truncating:
                    disk.change_data(os.lstat(disk.real(path)).st_ino)
                self.fd = os.open(disk.real(path), flags)
            self.inode = os.fstat(self.fd).st_ino

        def read(self, length, offset):
            if self.control:
                return b""
            disk.enter(None)
            return os.pread(self.fd, length, offset)

        def write(self, buffer, offset):
            if self.control:
                disk.cut = True
                return len(buffer)
            disk.enter("write", offset, len(buffer))
            disk.change_data(self.inode)
            return os.pwrite(self.fd, buffer, offset)

        def fsync(self, data_only):
            if self.control:
                return
            disk.enter("fdatasync" if data_only else "fsync")
            disk.flush_data(self.inode)

        def flush(self):
            if not self.control:
                disk.enter(None)

        def release(self, flags):
            if not self.control:
                os.close(self.fd)

        def fgetattr(self):
            if self.control:
                return control_stat()
            disk.enter(None)
            return seen(os.fstat(self.fd), True)

        def ftruncate(self, length):
            if self.control:
                return
            disk.enter("truncate", length)
            disk.change_data(self.inode)
            os.ftruncate(self.fd, length)

    class Folder:
        def __init__(self, path):
            disk.enter(None)
            self.path = path

        def readdir(self, offset):
            disk.enter(None)
            # An entry without its inode number is one that listings skip.
            for name in [".", ".."] + os.listdir(disk.real(self.path)):
                entry = fuse.Direntry(name)
                found = os.lstat(os.path.join(disk.real(self.path), name))
                entry.ino = found.st_ino
                entry.type = stat.S_IFMT(found.st_mode)
                yield entry

        def fsyncdir(self, data_only):
            disk.enter("fsyncdir", self.path)
            disk.forced = len(disk.namespace_ops)

        def releasedir(self):
            pass

    def control_stat():
        out = fuse.Stat()
        out.st_mode = stat.S_IFREG | 0o600
        out.st_nlink = 1
        return out

    class PowerCutFs(fuse.Fuse):
        def getattr(self, path):
            if path == CONTROL:
                return control_stat()
            disk.enter(None)
            return seen(os.lstat(disk.real(path)), True)

        def readlink(self, path):
            disk.enter(None)
            return os.readlink(disk.real(path))

        def unlink(self, path):
            disk.enter("unlink", path)
            os.unlink(disk.real(path))
            disk.namespace("unlink", path)

        def rmdir(self, path):
            disk.enter("rmdir", path)
            os.rmdir(disk.real(path))
            disk.namespace("rmdir", path)

        def mkdir(self, path, mode):
            disk.enter("mkdir", path)
            os.mkdir(disk.real(path), mode)
            disk.namespace("mkdir", path)

        def rename(self, old, new):
            disk.enter("rename", old, new)
            os.rename(disk.real(old), disk.real(new))
            disk.namespace("rename", old, new)

        def link(self, old, new):
            disk.enter("link", old, new)
            os.link(disk.real(old), disk.real(new))
            disk.namespace("link", old, new)

        def chmod(self, path, mode):
            disk.enter("chmod", path)
            os.chmod(disk.real(path), mode)

        def chown(self, path, user, group):
            disk.enter("chown", path)
            os.chown(disk.real(path), user, group)

        def truncate(self, path, length):
            if path == CONTROL:
                return
            disk.enter("truncate", path, length)
            disk.change_data(os.lstat(disk.real(path)).st_ino)
            os.truncate(disk.real(path), length)

        def utimens(self, path, accessed, modified):
            disk.enter("utimens", path)
            os.utime(disk.real(path), ns=(accessed.tv_sec * 10**9 + accessed.tv_nsec,
                                          modified.tv_sec * 10**9 + modified.tv_nsec))

        def access(self, path, mode):
            if path != CONTROL:
                disk.enter(None)
                os.lstat(disk.real(path))

        def statfs(self):
            disk.enter(None)
            return os.statvfs(disk.backing)

    server = PowerCutFs(dash_s_do="setsingle")
    server.multithreaded = False
    server.file_class = File
    server.dir_class = Folder
    # Every lookup and attribute comes from here, and an open file's entry
    # goes when its last name does, as on a disk.
    options = "use_ino,hard_remove,big_writes,max_write=131072," \
              "attr_timeout=0,entry_timeout=0,negative_timeout=0,fsname=powercut"
    debug = ["-d"] if os.environ.get("POWERCUT_FS_DEBUG") else []
    server.parse([arguments.mountpoint, "-f", "-s", "-o", options] + debug, errex=1)
    server.main()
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
