#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A FUSE file system that passes every call through to a backing folder,
except on the names it is told are stale: as a share's client whose cache of
attributes still shows a file that another machine removed through the
server, it goes on finding each of them, with the attributes the file had
when the file system was mounted, while the file is gone from the backing
folder and every unlink or open of the name answers ENOENT. A file made at
the name (created, renamed or linked there) ends its staleness. The kernel,
which still finds the name, hands a create on as a plain open (without
O_CREAT), so an open for writing of a stale name is taken for that create,
and makes the file, as a share's server makes a file its client asks to
create or replace.

  stale_fs.py BACKING MOUNTPOINT LOG [--stale NAME ...] [--failing NAME ...]
              [--slow NAME ...]

Each NAME is a file in BACKING's top folder; it is taken away from there
before the file system mounts. Every unlink of a stale name is logged as a
line "unlink NAME" in LOG. Each --failing NAME is a file whose reads answer
EIO from FAILING_FROM (8 MiB) on, as a failing disk's would. Each --slow
NAME is a file read at SLOW_RATE (16 MiB/s), as a slow share's would be.
Run it with an interpreter that has Debian's python3-fusepy module. The tests start it through `StaleMount`, which needs
no FUSE module itself.
"""
import argparse
import errno
import os
import subprocess
import sys
import time


FAILING_FROM = 8 << 20
SLOW_RATE = 16 << 20  # bytes a second


def gone():
    return OSError(errno.ENOENT, os.strerror(errno.ENOENT))


class StaleOperations:
    """The calls of the file system, as fusepy makes them: each on a path,
    and those on an open file with the backing file's descriptor."""

    use_ns = True

    def __init__(self, backing, stale, log, failing=(), slow=()):
        self.backing = backing
        self.log = log
        self.failing = {"/" + name for name in failing}
        self.slow = {"/" + name for name in slow}
        self.stale = {}
        for name in stale:
            path = os.path.join(backing, name)
            self.stale["/" + name] = self.attributes(os.lstat(path))
            os.unlink(path)

    def __call__(self, name, *arguments):
        return getattr(self, name)(*arguments)

    def real(self, path):
        return self.backing + path

    def made(self, path):
        self.stale.pop(path, None)

    @staticmethod
    def attributes(found):
        return {
            "st_mode": found.st_mode, "st_ino": found.st_ino, "st_nlink": found.st_nlink,
            "st_uid": found.st_uid, "st_gid": found.st_gid, "st_size": found.st_size,
            "st_blocks": found.st_blocks, "st_blksize": found.st_blksize,
            "st_atime": found.st_atime_ns, "st_mtime": found.st_mtime_ns,
            "st_ctime": found.st_ctime_ns,
        }

    def getattr(self, path, fh=None):
        if fh is None and path in self.stale:
            return self.stale[path]
        return self.attributes(os.fstat(fh) if fh is not None else os.lstat(self.real(path)))

    def access(self, path, mode):
        if path not in self.stale:
            os.lstat(self.real(path))

    def statfs(self, path):
        found = os.statvfs(self.backing)
        return {key: getattr(found, key) for key in dir(found) if key.startswith("f_")}

    def readlink(self, path):
        return os.readlink(self.real(path))

    def opendir(self, path):
        return 0

    def readdir(self, path, fh):
        entries = []
        for name in [".", ".."] + os.listdir(self.real(path)):
            found = os.lstat(os.path.join(self.real(path), name))
            entries.append((name, {"st_ino": found.st_ino, "st_mode": found.st_mode}, 0))
        return entries

    def releasedir(self, path, fh):
        pass

    def fsyncdir(self, path, data_only, fh):
        fd = os.open(self.real(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    def create(self, path, mode):
        self.made(path)
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        if path in self.stale:
            if flags & os.O_ACCMODE == os.O_RDONLY:
                raise gone()
            self.made(path)
            return os.open(self.real(path), flags | os.O_CREAT, 0o666)
        return os.open(self.real(path), flags & ~os.O_CREAT)

    def read(self, path, size, offset, fh):
        if path in self.failing and offset + size > FAILING_FROM:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        if path in self.slow:
            time.sleep(size / SLOW_RATE)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def fsync(self, path, data_only, fh):
        (os.fdatasync if data_only else os.fsync)(fh)

    def flush(self, path, fh):
        pass

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        if path in self.stale:
            with open(self.log, "a") as log:
                log.write("unlink %s\n" % path[1:])
            raise gone()
        os.unlink(self.real(path))

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rename(self, old, new):
        if old in self.stale:
            raise gone()
        os.rename(self.real(old), self.real(new))
        self.made(new)

    def link(self, new, old):
        os.link(self.real(old), self.real(new))
        self.made(new)

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, user, group):
        os.chown(self.real(path), user, group)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)


class StaleMount:
    """The file system mounted at MOUNTPOINT over BACKING by INTERPRETER, for
    as long as the test needs it; `unlinked()` lists the stale names unlinked
    so far."""

    def __init__(self, interpreter, backing, mountpoint, stale, failing=(), slow=()):
        self.mountpoint = mountpoint
        self.log = mountpoint.rstrip("/") + ".unlinks"
        self.output = open(mountpoint.rstrip("/") + ".log", "ab")
        os.makedirs(mountpoint, exist_ok=True)
        command = [interpreter, os.path.abspath(__file__), backing, mountpoint, self.log]
        for name in stale:
            command += ["--stale", name]
        for name in failing:
            command += ["--failing", name]
        for name in slow:
            command += ["--slow", name]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=self.output)
        deadline = time.monotonic() + 20
        while not os.path.ismount(mountpoint):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                self.output.close()
                raise AssertionError("the stale file system did not mount; see "
                                     + self.output.name)
            time.sleep(0.01)

    def unlinked(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [line.split(" ", 1)[1] for line in log.read().splitlines()]

    def unmount(self):
        if subprocess.run(["umount", self.mountpoint], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", self.mountpoint], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.output.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("log")
    parser.add_argument("--stale", action="append", default=[],
                        help="a file of BACKING's top folder that stays found once gone")
    parser.add_argument("--failing", action="append", default=[],
                        help="a file of BACKING's top folder whose reads fail from 8 MiB on")
    parser.add_argument("--slow", action="append", default=[],
                        help="a file of BACKING's top folder read at 16 MiB/s")
    arguments = parser.parse_args()
    import fusepy  # pylint: disable=import-outside-toplevel

    operations = StaleOperations(os.path.abspath(arguments.backing), arguments.stale,
                                 arguments.log, arguments.failing, arguments.slow)
    # No kernel cache of entries or attributes: every lookup comes here, and
    # the stale names are found by this file system alone.
    fusepy.FUSE(operations, arguments.mountpoint, foreground=True, nothreads=True,
                use_ino=True, hard_remove=True, attr_timeout=0, entry_timeout=0,
                negative_timeout=0, fsname="stale")
    return 0


if __name__ == "__main__":
    sys.exit(main())
