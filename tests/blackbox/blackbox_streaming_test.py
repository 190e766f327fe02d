# SPDX-License-Identifier: MIT
"""Large copies of the real binary, seen from outside: a file four times the
memory the tool may use, a file system where the copy does not fit beside the
old destination, which then stands, a sparse file far longer than the file
system it is copied onto, and SIGKILL or SIGTERM while the copy runs, which
leave the old destination whole.

The memory cgroup, the loop-mounted images and the disk folders are made for
each test and removed after it. Needs root; a case whose cgroup, loop device
or disk room cannot be had here is skipped with the reason.
"""
import collections
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from large_files import (MIB, data_ranges, sha256_of, sparse_difference, write_patterned,
                         write_sparse)
from status_lines import COPING, COPY_FAILED, DELETED, EXISTS, OK, STARTING

TOOL = os.environ["COPYLAUNCH"]
GIB = 1 << 30
REPLACED = EXISTS + DELETED + COPING + STARTING + OK
REFUSED_COPY = EXISTS + DELETED + COPING + COPY_FAILED
# Why, on standard error: the disk has no room for the copy beside the old
# destination.
FULL_DISK_CAUSE = b"copylaunch: cannot write b.bin: No space left on device\r\n"
OLD = b"an older copy of the destination\n"


def setUpModule():
    global STUBS
    # Not executable, so the tool hands each destination to this opener.
    STUBS = tempfile.mkdtemp(prefix="copylaunch-stubs-")
    opener = os.path.join(STUBS, "gio")
    with open(opener, "w") as file:
        file.write("#!/bin/sh\nexit 0\n")
    os.chmod(opener, 0o755)


def tearDownModule():
    shutil.rmtree(STUBS, ignore_errors=True)


def tool_environment():
    return dict(os.environ, PATH=STUBS + ":/usr/bin:/bin")


def sha256_of_bytes(data):
    return hashlib.sha256(data).hexdigest()


def quiet(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def file_system_type(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


class StreamingCase(unittest.TestCase):
    def disk_folder(self, room):
        """A new folder on the machine's disk with room bytes free: a copy
        into tmpfs would hold its memory, which the cgroup counts."""
        for base in (tempfile.gettempdir(), "/var/tmp"):
            if (os.path.isdir(base) and file_system_type(base) not in ("tmpfs", "ramfs")
                    and shutil.disk_usage(base).free >= room):
                folder = tempfile.mkdtemp(prefix="copylaunch-big-", dir=base)
                self.addCleanup(shutil.rmtree, folder, True)
                return folder
        self.skipTest("no disk folder here with %d MiB free" % (room // MIB))

    def keep_source(self, path, digest):
        """Checks at the end of the test that the source is as it was."""
        before = os.stat(path)

        def check():
            after = os.stat(path)
            self.assertEqual((after.st_size, after.st_mtime_ns),
                             (before.st_size, before.st_mtime_ns), "the source was written")
            self.assertEqual(sha256_of(path), digest, "the source's bytes changed")

        self.addCleanup(check)


class MemoryCgroup:
    """A memory cgroup under the test's own, with a limit and no swap.

    The OOM counters are read from memory.events (v2) or memory.oom_control
    (v1). v1's memory.failcnt is not one of them: it counts each time the
    usage met the limit, which page cache being reclaimed does all the time.
    """

    V2_ROOT = "/sys/fs/cgroup"
    V1_ROOT = "/sys/fs/cgroup/memory"

    def __init__(self, limit):
        """Raises OSError with the reason where none can be made."""
        with open("/proc/self/cgroup") as file:
            lines = [line.rstrip("\n").split(":", 2) for line in file]
        if "memory" in self.read_text(os.path.join(self.V2_ROOT, "cgroup.controllers")).split():
            self.version = 2
            own = next((path for _, names, path in lines if names == ""), None)
            parent = self.v2_parent(own)
        elif os.path.exists(os.path.join(self.V1_ROOT, "memory.limit_in_bytes")):
            self.version = 1
            own = next((path for _, names, path in lines if "memory" in names.split(",")), None)
            parent = self.V1_ROOT + (own or "/")
            if own is None or not os.path.isdir(parent):
                raise OSError("this process's memory cgroup is not under the mount")
        else:
            raise OSError("no memory controller is mounted")
        self.path = tempfile.mkdtemp(prefix="copylaunch-", dir=parent)
        try:
            if self.version == 2:
                self.write_text(self.file("memory.max"), str(limit))
                if os.path.exists(self.file("memory.swap.max")):
                    self.write_text(self.file("memory.swap.max"), "0")
            else:
                self.write_text(self.file("memory.limit_in_bytes"), str(limit))
                if os.path.exists(self.file("memory.memsw.limit_in_bytes")):
                    self.write_text(self.file("memory.memsw.limit_in_bytes"), str(limit))
        except OSError:
            self.remove()
            raise

    @classmethod
    def v2_parent(cls, own):
        """The test's own cgroup, or else the one above it: the first that
        hands the memory controller down. Only the root may do that while
        processes are in it."""
        if own is None:
            raise OSError("this process is in no unified cgroup")
        tried = []
        for path in dict.fromkeys((own, os.path.dirname(own.rstrip("/")) or "/")):
            folder = cls.V2_ROOT + path
            subtree = os.path.join(folder, "cgroup.subtree_control")
            if "memory" in cls.read_text(subtree).split():
                return folder
            try:
                cls.write_text(subtree, "+memory")
                return folder
            except OSError as error:
                tried.append("%s: %s" % (folder, error))
        raise OSError("; ".join(tried))

    def file(self, name):
        return os.path.join(self.path, name)

    @staticmethod
    def read_text(path):
        try:
            with open(path) as file:
                return file.read()
        except OSError:
            return ""

    @staticmethod
    def write_text(path, text):
        with open(path, "w") as file:
            file.write(text)

    def command(self, *command):
        """The command, started from a shell that first moves itself in."""
        return ["/bin/sh", "-c", 'echo $$ > "$0" && exec "$@"', self.file("cgroup.procs"),
                *command]

    def oom_counts(self):
        """The counters that show an OOM in the cgroup, by name."""
        if self.version == 2:
            text = self.read_text(self.file("memory.events"))
            names = ("oom", "oom_kill")
        else:
            text = self.read_text(self.file("memory.oom_control"))
            names = ("oom_kill",)
        counts = {}
        for line in text.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] in names:
                counts[words[0]] = int(words[1])
        return counts

    def remove(self):
        # The opener stub the tool started may still be on its way out.
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.path)
                return
            except FileNotFoundError:
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


class InSmallMemoryCgroup(StreamingCase):
    """A file larger than the memory cgroup the tool runs in is copied whole:
    the copy streams through a few buffers and the OOM killer never wakes.
    The smaller file checks the test itself: a copy that the cgroup could
    hold in one block."""

    LIMIT = 256 * MIB

    def test_copy_larger_than_the_cgroup(self):
        for size in (64 * MIB, GIB):
            with self.subTest("%d MiB" % (size // MIB)):
                try:
                    cgroup = MemoryCgroup(self.LIMIT)
                except OSError as error:
                    self.skipTest("no memory cgroup can be made here: %s" % error)
                self.addCleanup(cgroup.remove)
                folder = self.disk_folder(2 * size + 256 * MIB)
                source = os.path.join(folder, "a.bin")
                digest = write_patterned(source, size)
                self.keep_source(source, digest)
                with open(os.path.join(folder, "b.bin"), "wb") as file:
                    file.write(OLD)

                run = subprocess.run(cgroup.command(TOOL, "a.bin", "b.bin"), cwd=folder,
                                     env=tool_environment(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

                counts = cgroup.oom_counts()
                self.assertFalse(any(counts.values()), "the cgroup ran out of memory: %s" % counts)
                self.assertEqual((run.stdout, run.stderr, run.returncode), (REPLACED, b"", 0))
                self.assertEqual(sha256_of(os.path.join(folder, "b.bin")), digest)
                self.assertEqual(sorted(os.listdir(folder)), ["a.bin", "b.bin"])


# name: (mkfs command, image size in MiB). Neither shares data between files,
# so the copy takes blocks of its own; XFS frees an unlinked file's blocks
# on a worker of its own, after the unlink has returned.
TIGHT_FILE_SYSTEMS = {
    "ext4": (["mkfs.ext4", "-q", "-m", "0"], 64),
    "xfs": (["mkfs.xfs", "-q", "-m", "reflink=0"], 320),
}


class OnATightFileSystem(StreamingCase):
    """Source and destination on a small loop-mounted file system that holds
    two copies and not three: the copy would fit only in the blocks of the
    old destination, which stands until the whole copy replaces it, so the
    copy is refused and the old destination kept, bytes and all, with no
    temporary name left. So is a copy that would not fit even so."""

    def mounted(self, name):
        mkfs, size = TIGHT_FILE_SYSTEMS[name]
        if os.geteuid() != 0:
            self.skipTest("loop mounts need root")
        if shutil.which(mkfs[0]) is None:
            self.skipTest("%s is missing" % mkfs[0])
        base = tempfile.mkdtemp(prefix="copylaunch-tight-")
        self.addCleanup(shutil.rmtree, base, True)
        image = os.path.join(base, name + ".img")
        with open(image, "wb") as file:
            file.truncate(size * MIB)
        point = os.path.join(base, "mounted")
        os.mkdir(point)
        made = quiet(mkfs + [image])
        if made.returncode == 0:
            made = quiet(["mount", "-o", "loop", image, point])
        if made.returncode != 0:
            self.skipTest("%s cannot be loop-mounted here: %s"
                          % (name, made.stderr.decode(errors="replace").strip()))
        self.addCleanup(quiet, ["umount", point])
        # Away from ext4's lost+found.
        folder = os.path.join(point, "work")
        os.mkdir(folder)
        return folder

    @staticmethod
    def free(folder):
        os.sync()
        figures = os.statvfs(folder)
        return figures.f_bavail * figures.f_frsize

    def run_tool(self, folder):
        return subprocess.run([TOOL, "a.bin", "b.bin"], cwd=folder, env=tool_environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_copy_that_fits_only_in_the_old_destinations_room(self):
        for name in TIGHT_FILE_SYSTEMS:
            with self.subTest(name):
                folder = self.mounted(name)
                size = self.free(folder) * 42 // 100 // 4096 * 4096
                digest = write_patterned(os.path.join(folder, "a.bin"), size)
                with open(os.path.join(folder, "b.bin"), "wb") as file:
                    file.write(OLD * (size // len(OLD)))
                old = sha256_of(os.path.join(folder, "b.bin"))
                self.keep_source(os.path.join(folder, "a.bin"), digest)
                self.assertLess(self.free(folder), size, "a third copy would fit")

                run = self.run_tool(folder)

                self.assertEqual((run.stdout, run.stderr, run.returncode),
                                 (REFUSED_COPY, FULL_DISK_CAUSE, 3))
                self.assertEqual(sha256_of(os.path.join(folder, "b.bin")), old)
                self.assertEqual(sorted(os.listdir(folder)), ["a.bin", "b.bin"])

    def test_copy_that_does_not_fit_even_so(self):
        for name in TIGHT_FILE_SYSTEMS:
            with self.subTest(name):
                folder = self.mounted(name)
                room = self.free(folder)
                size = room * 60 // 100 // 4096 * 4096
                digest = write_patterned(os.path.join(folder, "a.bin"), size)
                old = room * 25 // 100 // 4096 * 4096
                with open(os.path.join(folder, "b.bin"), "wb") as file:
                    file.write(OLD * (old // len(OLD)))
                kept = sha256_of(os.path.join(folder, "b.bin"))
                self.keep_source(os.path.join(folder, "a.bin"), digest)
                self.assertLess(self.free(folder) + old, size, "the copy would fit")

                run = self.run_tool(folder)

                self.assertEqual((run.stdout, run.stderr, run.returncode),
                                 (REFUSED_COPY, FULL_DISK_CAUSE, 3))
                self.assertEqual(sorted(os.listdir(folder)), ["a.bin", "b.bin"])
                self.assertEqual(sha256_of(os.path.join(folder, "b.bin")), kept)
                # What the failed copy took is given back, under no name.
                self.assertGreaterEqual(self.free(folder), room - size - old - 4 * MIB)


class SparseOntoSmallMemory(StreamingCase):
    """An 8 GiB file of a few blocks is copied onto a tmpfs of 64 MiB, from
    the machine's disk and from within the tmpfs: the holes stay holes, so
    the copy takes about the blocks of the source and fits."""

    SIZE = 8 * GIB
    ROOM = 64 * MIB
    BLOCKS = [(0, 64 << 10), (3 * GIB + 4096, MIB), (SIZE - 2 * MIB, 4096)]

    def mounted(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        point = tempfile.mkdtemp(prefix="copylaunch-sparse-")
        self.addCleanup(shutil.rmtree, point, True)
        made = quiet(["mount", "-t", "tmpfs", "-o", "size=%dm" % (self.ROOM // MIB),
                      "none", point])
        if made.returncode != 0:
            self.skipTest("no tmpfs can be mounted here: %s"
                          % made.stderr.decode(errors="replace").strip())
        self.addCleanup(quiet, ["umount", point])
        return point

    def test_sparse_copy_onto_a_smaller_file_system(self):
        for where in ("disk", "tmpfs"):
            with self.subTest(where):
                memory = self.mounted()
                folder = self.disk_folder(64 * MIB) if where == "disk" else memory
                source = os.path.join(folder, "a.bin")
                write_sparse(source, self.SIZE, self.BLOCKS)
                self.assertLess(os.stat(source).st_blocks * 512, 4 * MIB,
                                "this file system wrote the holes out")
                destination = os.path.join(memory, "b.bin")
                with open(destination, "wb") as file:
                    file.write(OLD)

                run = subprocess.run([TOOL, source, destination], cwd=folder,
                                     env=tool_environment(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=120)

                self.assertEqual((run.stdout, run.stderr, run.returncode), (REPLACED, b"", 0))
                self.assertIsNone(sparse_difference(source, destination))
                self.assertEqual(data_ranges(destination), data_ranges(source))
                self.assertLessEqual(os.stat(destination).st_blocks,
                                     os.stat(source).st_blocks + 128)
                self.assertEqual(sorted(os.listdir(memory)),
                                 ["a.bin", "b.bin"] if where == "tmpfs" else ["b.bin"])


class KilledWhileCopying(StreamingCase):
    """SIGKILL, and SIGTERM, at points spread over a large copy on the
    machine's disk: the destination's name never holds part of a copy, the
    old destination stands whole until the copy replaces it, and no
    temporary name is left, since the copy is written unnamed. A kill that
    comes after the copy was put in place finds the destination whole."""

    SIZE = 512 * MIB
    # When the kill comes after the copying line, as shares of a whole run's
    # time from that line to its end.
    SHARES = (0.0, 0.2, 0.4, 0.6, 0.8, 0.95)

    def start(self, folder):
        with open(os.path.join(folder, "b.bin"), "wb") as file:
            file.write(OLD)
        return subprocess.Popen([TOOL, "a.bin", "b.bin"], cwd=folder, env=tool_environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, bufsize=0)

    @staticmethod
    def read_through_copying_line(process):
        seen = b""
        while not seen.endswith(COPING):
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        return seen

    def test_kill_at_points_through_the_copy(self):
        folder = self.disk_folder(2 * self.SIZE + 256 * MIB)
        source = os.path.join(folder, "a.bin")
        digest = write_patterned(source, self.SIZE)
        self.keep_source(source, digest)
        destination = os.path.join(folder, "b.bin")

        # Two whole runs, the second on a warm cache; the kills are spread
        # over the shorter.
        lengths = []
        for _ in range(2):
            with self.start(folder) as whole:
                seen = self.read_through_copying_line(whole)
                began = time.monotonic()
                seen += whole.stdout.read()
                whole.wait(timeout=120)
                lengths.append(time.monotonic() - began)
            self.assertEqual((seen, whole.returncode), (REPLACED, 0))
            self.assertEqual(sha256_of(destination), digest)
        length = min(lengths)

        old = sha256_of_bytes(OLD)
        cut_short = collections.Counter()
        kills = [(signal.SIGKILL, share) for share in self.SHARES]
        kills += [(signal.SIGTERM, share) for share in self.SHARES[::2]]
        for sent, share in kills:
            with self.subTest(signal=sent.name, share=share):
                with self.start(folder) as process:
                    seen = self.read_through_copying_line(process)
                    self.assertEqual(seen, EXISTS + DELETED + COPING)
                    time.sleep(share * length)
                    process.send_signal(sent)
                    seen += process.stdout.read()
                    process.wait(timeout=120)
                self.assertEqual(sorted(os.listdir(folder)), ["a.bin", "b.bin"])
                if process.returncode == 0:
                    self.assertEqual(seen, REPLACED)
                    self.assertEqual(sha256_of(destination), digest)
                    continue
                self.assertEqual(process.returncode, -sent)
                left = sha256_of(destination)
                self.assertIn(left, (old, digest))
                if left == old:
                    cut_short[sent] += 1
        for sent in (signal.SIGKILL, signal.SIGTERM):
            self.assertGreater(cut_short[sent], 0, "no %s came while the copy ran" % sent.name)


if __name__ == "__main__":
    unittest.main()
