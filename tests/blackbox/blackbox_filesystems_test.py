# SPDX-License-Identifier: MIT
"""The tool on the file systems users have: loop-mounted ext4, btrfs and XFS
images, a tmpfs, and a FUSE file system that has no unnamed files (bindfs),
each made for the test and removed after it.

Where the file system shares data between files, the copy is a clone of the
source's extents; elsewhere it goes through memory. The status lines, the
exit code and the destination's bytes and permission bits are the same
either way, and no temporary name is ever left behind. Needs root and the
mkfs tools; a file system that cannot be mounted here is skipped.
"""
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from status_lines import COPING, COPY_FAILED, DELETED, EXISTS, OK, STARTING

TOOL = os.environ["COPYLAUNCH"]
MIB = 1 << 20
# name: (mkfs command, image size in MiB, shares data, keeps permission bits)
FILE_SYSTEMS = {
    "ext4": (["mkfs.ext4", "-q"], 512, False, True),
    "btrfs": (["mkfs.btrfs", "-q"], 512, True, True),
    "xfs": (["mkfs.xfs", "-q", "-m", "reflink=1"], 512, True, True),
    "tmpfs": (None, 160, False, True),
    "fuse": (None, 0, False, True),
}


def quiet(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Mounts:
    """Mounts each file system it can under one temporary folder."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="copylaunch-fs-")
        self.mounted = {}
        self.refused = {}
        for name, (mkfs, size, _, _) in FILE_SYSTEMS.items():
            point = os.path.join(self.base, name)
            os.mkdir(point)
            if os.geteuid() != 0:
                self.refused[name] = "needs root"
                continue
            if name == "fuse":
                under = os.path.join(self.base, "under-fuse")
                os.mkdir(under)
                if shutil.which("bindfs") is None:
                    self.refused[name] = "bindfs is missing"
                    continue
                made = quiet(["bindfs", under, point])
            elif mkfs is None:
                made = quiet(["mount", "-t", "tmpfs", "-o", "size=%dm" % size, "none", point])
            else:
                if shutil.which(mkfs[0]) is None:
                    self.refused[name] = "%s is missing" % mkfs[0]
                    continue
                image = os.path.join(self.base, name + ".img")
                with open(image, "wb") as file:
                    file.truncate(size * MIB)
                made = quiet(mkfs + [image])
                if made.returncode == 0:
                    made = quiet(["mount", "-o", "loop", image, point])
            if made.returncode == 0:
                self.mounted[name] = point
            else:
                self.refused[name] = made.stderr.decode(errors="replace").strip()

    def cleanup(self):
        for point in self.mounted.values():
            quiet(["umount", point])
        shutil.rmtree(self.base, ignore_errors=True)


def setUpModule():
    global MOUNTS
    MOUNTS = Mounts()


def tearDownModule():
    MOUNTS.cleanup()


def shares_extents(path):
    """True when filefrag marks the file's extents as shared with another."""
    listing = subprocess.run(["filefrag", "-v", path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
    return "shared" in listing


class FileSystemCase(unittest.TestCase):
    def folder(self, name):
        if name not in MOUNTS.mounted:
            self.skipTest("%s cannot be mounted here: %s" % (name, MOUNTS.refused.get(name)))
        folder = tempfile.mkdtemp(dir=MOUNTS.mounted[name])
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def run_tool(self, folder, *arguments, prefix=(), **options):
        stubs = os.path.join(folder, "..", "stubs-%d" % os.getpid())
        os.makedirs(stubs, exist_ok=True)
        opener = os.path.join(stubs, "gio")
        with open(opener, "w") as file:
            file.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, 0o755)
        environment = dict(os.environ, PATH=stubs + ":/usr/bin:/bin")
        return subprocess.run([*prefix, TOOL, *arguments], cwd=folder, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, **options)

    def write(self, path, data, mode):
        with open(path, "wb") as file:
            file.write(data)
        os.chmod(path, mode)


class OnEachFileSystem(FileSystemCase):
    def test_copy_over_an_old_destination(self):
        data = bytes(range(256)) * (12 * 4096) + b"tail"
        for name, (_, _, shared, keeps_bits) in FILE_SYSTEMS.items():
            with self.subTest(name):
                folder = self.folder(name)
                # Not executable, so the opener stub gets it.
                self.write(os.path.join(folder, "a.doc"), data, 0o640)
                self.write(os.path.join(folder, "b.doc"), b"old copy", 0o600)

                run = self.run_tool(folder, "a.doc", "b.doc")

                self.assertEqual((run.stdout, run.stderr, run.returncode),
                                 (EXISTS + DELETED + COPING + STARTING + OK, b"", 0))
                with open(os.path.join(folder, "b.doc"), "rb") as file:
                    self.assertEqual(file.read(), data)
                self.assertEqual(sorted(os.listdir(folder)), ["a.doc", "b.doc"])
                if keeps_bits:
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "b.doc")).st_mode),
                                     0o640 & ~current_umask())
                self.assertEqual(shares_extents(os.path.join(folder, "b.doc")), shared)

    def test_source_larger_than_memory(self):
        """A clone reads nothing: a source larger than memory and swap
        together (sparse, with data at both ends) is copied at once where the
        file system shares data."""
        size = memory_and_swap() + (1 << 30)
        ends = (bytes(range(256)) * 4096, bytes(reversed(range(256))) * 4096)
        for name, (_, _, shared, _) in FILE_SYSTEMS.items():
            if not shared:
                continue
            with self.subTest(name):
                folder = self.folder(name)
                source = os.path.join(folder, "big.bin")
                with open(source, "wb") as file:
                    file.write(ends[0])
                    file.seek(size - len(ends[1]))
                    file.write(ends[1])

                run = self.run_tool(folder, "big.bin", "copy.bin")

                self.assertEqual((run.stdout, run.returncode),
                                 (DELETED + COPING + STARTING + OK, 0))
                copy = os.path.join(folder, "copy.bin")
                self.assertEqual(os.path.getsize(copy), size)
                with open(copy, "rb") as file:
                    self.assertEqual(file.read(len(ends[0])), ends[0])
                    file.seek(size - len(ends[1]))
                    self.assertEqual(file.read(), ends[1])

    def test_copy_cut_short_leaves_nothing(self):
        for name in ("tmpfs", "fuse"):
            with self.subTest(name):
                folder = self.folder(name)
                self.write(os.path.join(folder, "a.doc"), b"x" * 10000, 0o644)

                run = self.run_tool(folder, "a.doc", "b.doc", preexec_fn=lambda: (
                    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))))

                self.assertEqual((run.stdout, run.returncode), (DELETED + COPING + COPY_FAILED, 3))
                self.assertEqual(os.listdir(folder), ["a.doc"])


class KilledMidCopy(FileSystemCase):
    """SIGKILL while the destination is being written: its name never holds
    a part of the copy, and the old DEST stands whole under it. With unnamed
    files nothing else is left; without them (the FUSE file system), at most
    a hidden temporary name."""

    def start_large_copy(self, folder, output=subprocess.DEVNULL):
        """The tool started on a 256 MiB a.doc over an old b.doc."""
        data = bytes(range(256)) * (1 << 20)
        with open(os.path.join(folder, "a.doc"), "wb") as file:
            file.write(data)
        with open(os.path.join(folder, "b.doc"), "wb") as file:
            file.write(b"old copy")
        # A run let finish asks this opener, not the desktop's.
        stubs = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, stubs, True)
        opener = os.path.join(stubs, "gio")
        with open(opener, "w") as file:
            file.write("#!/bin/sh\nexit 0\n")
        os.chmod(opener, 0o755)
        return subprocess.Popen([TOOL, "a.doc", "b.doc"], cwd=folder,
                                env=dict(os.environ, PATH=stubs + ":/usr/bin:/bin"),
                                stdin=subprocess.DEVNULL, stdout=output, stderr=output)

    @staticmethod
    def file_being_written(pid, folder):
        """The name the run's descriptors show for the destination being
        written (unnamed, or a hidden name), or None: not the directory, nor
        the source, nor the old destination held open."""
        descriptors = "/proc/%d/fd" % pid
        inside = os.path.realpath(folder) + "/"
        try:
            fds = os.listdir(descriptors)
        except OSError:
            return None
        for fd in fds:
            try:
                target = os.readlink(os.path.join(descriptors, fd))
            except OSError:
                continue
            name = os.path.basename(target)
            if target.startswith(inside) and not name.startswith(("a.doc", "b.doc")):
                return name
        return None

    @staticmethod
    def stop(run):
        """Stops the run and returns True once it has stopped, or False if it
        ended first (its exit code then kept on `run`)."""
        os.kill(run.pid, signal.SIGSTOP)
        _, status = os.waitpid(run.pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            return True
        run.returncode = os.waitstatus_to_exitcode(status)
        return False

    def kill_while_writing(self, folder, unnamed):
        """Kills a run while its destination has no name yet (unnamed, or
        only its hidden name without unnamed files), and returns
        what it left beside a.doc. The run is stopped first, and killed only
        if its descriptors still show the file unnamed once it has stopped:
        a run seen a moment before it named the file is let finish, and the
        attempt is made again."""
        for _ in range(5):
            run = self.start_large_copy(folder)
            seen = None
            while run.poll() is None and seen is None:
                seen = self.file_being_written(run.pid, folder)
            if seen is None:
                continue
            if not self.stop(run):
                continue
            still = self.file_being_written(run.pid, folder)
            if still is None or not (still.endswith(" (deleted)") if unnamed else
                                     still.startswith(".copylaunch-")):
                os.kill(run.pid, signal.SIGCONT)
                run.wait()
                continue
            run.kill()
            run.wait()
            with open(os.path.join(folder, "b.doc"), "rb") as file:
                self.assertEqual(file.read(), b"old copy")
            return sorted(name for name in os.listdir(folder) if name not in ("a.doc", "b.doc"))
        self.fail("each copy ended, or was named, before it could be killed")

    def test_on_the_machines_own_file_system(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertEqual(self.kill_while_writing(folder, unnamed=True), [])

    def test_without_unnamed_files(self):
        folder = self.folder("fuse")
        left = self.kill_while_writing(folder, unnamed=False)
        self.assertLessEqual(len(left), 1)
        for name in left:
            self.assertRegex(name, r"^\.copylaunch-[0-9a-f]{12}$")
        # On FUSE a free lock alone does not prove the run dead: another
        # machine's lock would not show. A run onto another name never looks
        # at the file; one onto the same name leaves it while it is fresh and
        # takes it away once it is an hour old.
        run = self.run_tool(folder, "a.doc", "c.doc")
        self.assertEqual((run.stdout, run.returncode), (DELETED + COPING + STARTING + OK, 0))
        self.assertEqual(sorted(os.listdir(folder)), sorted(["a.doc", "b.doc", "c.doc"] + left))
        run = self.run_tool(folder, "a.doc", "b.doc")
        self.assertEqual((run.stdout, run.returncode),
                         (EXISTS + DELETED + COPING + STARTING + OK, 0))
        self.assertEqual(sorted(os.listdir(folder)), sorted(["a.doc", "b.doc", "c.doc"] + left))
        long_ago = time.time() - 61 * 60
        for name in left:
            os.utime(os.path.join(folder, name), (long_ago, long_ago))
        run = self.run_tool(folder, "a.doc", "b.doc")
        self.assertEqual((run.stdout, run.returncode),
                         (EXISTS + DELETED + COPING + STARTING + OK, 0))
        self.assertEqual(sorted(os.listdir(folder)), ["a.doc", "b.doc", "c.doc"])

    def test_a_hidden_name_taken_over_by_another_run_is_left_to_it(self):
        """A run whose hidden file something took away, while another run
        onto the same DEST made its own file under that name, neither renames
        nor removes the other's file: it fails, and the old DEST stands. The file
        is taken while the run is stopped with a part of its copy written:
        past the look that draws another name for a file taken before its
        first byte, and before the look that comes before the rename."""
        folder = self.folder("fuse")
        full = 256 * MIB
        run = self.start_large_copy(folder, subprocess.PIPE)
        taken = None
        deadline = time.monotonic() + 60
        while taken is None and run.poll() is None and time.monotonic() < deadline:
            hidden = [name for name in os.listdir(folder) if name.startswith(".copylaunch-")]
            if not hidden:
                continue
            if not self.stop(run):
                break
            path = os.path.join(folder, hidden[0])
            try:
                size = os.lstat(path).st_size
            except FileNotFoundError:
                size = 0
            if 0 < size < full:
                os.unlink(path)
                with open(path, "wb") as file:
                    file.write(b"another run's part")
                taken = hidden[0]
            os.kill(run.pid, signal.SIGCONT)
        output, errors = run.communicate(timeout=120)
        if taken is None:
            self.skipTest("the copy ended before its hidden file was seen being written")
        self.assertEqual((output, run.returncode), (EXISTS + DELETED + COPING + COPY_FAILED, 3))
        self.assertRegex(errors, rb"\Acopylaunch: cannot rename the copy onto \S*b\.doc: "
                                 rb"its hidden file was taken away meanwhile\r\n\Z")
        self.assertEqual(sorted(os.listdir(folder)), sorted(["a.doc", "b.doc", taken]))
        with open(os.path.join(folder, "b.doc"), "rb") as file:
            self.assertEqual(file.read(), b"old copy")
        with open(os.path.join(folder, taken), "rb") as file:
            self.assertEqual(file.read(), b"another run's part")


CALL = re.compile(r"^(\d+) +([a-z_0-9]+)\((.*?)(?: <unfinished \.\.\.>|\) += (-?\d+).*)$")
RESUMED = re.compile(r"^(\d+) +<\.\.\. ([a-z_0-9]+) resumed>.*\) += (-?\d+)")
TRACED = ("openat,write,pwrite64,copy_file_range,ioctl,fdatasync,fsync,linkat,rename,"
          "sync_file_range,fallocate,ftruncate,lseek")


def traced_calls(path):
    """The calls of a trace in the order they began: (name, arguments, result)."""
    calls, waiting = [], {}
    with open(path, errors="replace") as file:
        for line in file:
            match = CALL.match(line)
            if match:
                pid, name, arguments, result = match.groups()
                call = [name, arguments, None if result is None else int(result)]
                calls.append(call)
                if result is None:
                    waiting[pid] = call
                continue
            match = RESUMED.match(line)
            if match and match.group(1) in waiting:
                waiting.pop(match.group(1))[2] = int(match.group(3))
    return calls


class FlushOrder(FileSystemCase):
    """Traced runs: on a file system that keeps files across a power cut, the
    new file's data is flushed before it takes any name that lasts, and the
    directory after the rename and before "Starting the dest." is written;
    on a tmpfs nothing is flushed."""

    def traced(self, folder, source, destination):
        trace = tempfile.mktemp(prefix="copylaunch-trace-")
        self.addCleanup(lambda: os.path.exists(trace) and os.remove(trace))
        run = self.run_tool(folder, source, destination,
                            prefix=("strace", "-f", "-q", "-s", "64", "-o", trace,
                                    "-e", "trace=" + TRACED))
        self.assertEqual((run.stdout, run.returncode), (DELETED + COPING + STARTING + OK, 0))
        with open(os.path.join(folder, destination), "rb") as file:
            self.assertEqual(file.read(), self.data)
        self.assertEqual([name for name in os.listdir(folder) if name.startswith(".")], [])
        return traced_calls(trace)

    def order(self, calls):
        """The positions of the steps that must come in order, and the way
        the bytes moved."""
        opened = {}
        destination = None
        steps = {}
        way = None
        # Data found by SEEK_DATA: the copy goes by the source's data alone.
        by_data = False
        for index, (name, arguments, result) in enumerate(calls):
            words = [word.strip() for word in arguments.split(",")]
            if name == "lseek" and "SEEK_DATA" in arguments and result is not None and result >= 0:
                by_data = True
            if name == "openat" and result is not None and result >= 0:
                opened[result] = arguments
                if "O_TMPFILE" in arguments or (".copylaunch-" in arguments and
                                                "O_CREAT" in arguments):
                    destination = result
                    way = "hidden name" if "O_CREAT" in arguments else None
            fd = int(words[0]) if words[0].isdigit() else None
            moves = ((name in ("write", "pwrite64") and fd == destination) or
                     (name == "copy_file_range" and words[2] == str(destination)) or
                     (name == "ioctl" and fd == destination and "FICLONE" in arguments and
                      result == 0))
            if destination is not None and moves:
                steps["data"] = index
                if way != "hidden name":
                    way = "extents" if by_data else {
                        "write": "stream", "pwrite64": "direct",
                        "copy_file_range": "kernel", "ioctl": "clone"}[name]
            if name == "fdatasync" and fd == destination:
                steps.setdefault("data flushed", index)
            if name in ("linkat", "rename") and result == 0:
                steps["named"] = index
            if name == "fsync" and "O_DIRECTORY" in opened.get(fd, ""):
                steps["directory flushed"] = index
            if name == "write" and "Starting the dest." in arguments:
                steps["starting"] = index
        return steps, way

    def assertFlushedInOrder(self, calls, way):
        steps, taken = self.order(calls)
        self.assertEqual(taken, way)
        wanted = ["data", "data flushed", "named", "directory flushed", "starting"]
        self.assertEqual([step for step in sorted(steps, key=steps.get)], wanted, steps)

    def setUp(self):
        self.data = bytes(range(256)) * (48 * 4096)  # 48 MiB: many buffers

    def source_in(self, folder, cold=False):
        path = os.path.join(folder, "a.doc")
        with open(path, "wb") as file:
            file.write(self.data)
            if cold:
                file.flush()
                os.fsync(file.fileno())
                os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        return path

    def test_clone(self):
        for name in ("btrfs", "xfs"):
            with self.subTest(name):
                folder = self.folder(name)
                self.source_in(folder)
                self.assertFlushedInOrder(self.traced(folder, "a.doc", "b.doc"), "clone")

    def test_direct_writes(self):
        folder = self.folder("ext4")
        source = self.source_in(folder)
        self.assertFlushedInOrder(self.traced(folder, "a.doc", "warm.doc"), "direct")
        self.source_in(folder, cold=True)
        self.assertFlushedInOrder(self.traced(folder, "a.doc", "cold.doc"), "direct")
        os.remove(source)
        elsewhere = self.source_in(self.folder("tmpfs"))
        self.assertFlushedInOrder(self.traced(folder, elsewhere, "other.doc"), "direct")

    def test_kernel_copy_and_stream(self):
        """A copy of no more than 2 MiB goes through the page cache."""
        self.data = self.data[:(2 << 20) - 5]
        folder = self.folder("ext4")
        self.source_in(folder)
        self.assertFlushedInOrder(self.traced(folder, "a.doc", "warm.doc"), "kernel")
        elsewhere = self.source_in(self.folder("tmpfs"))
        self.assertFlushedInOrder(self.traced(folder, elsewhere, "other.doc"), "stream")

    def test_extents(self):
        """A sparse source: its data alone, at its places, by the kernel
        within one disk and through a buffer from a tmpfs; no room reserved
        for the holes."""
        def sparse_in(folder):
            path = os.path.join(folder, "sparse.doc")
            with open(path, "wb") as file:
                for start in (0, 24 << 20):
                    file.seek(start)
                    file.write(self.data[start:start + (64 << 10)])
                file.truncate(len(self.data))
            with open(path, "rb") as file:
                self.data = file.read()
            return path

        folder = self.folder("ext4")
        sparse_in(folder)
        elsewhere = sparse_in(self.folder("tmpfs"))
        for source, destination in (("sparse.doc", "warm.doc"), (elsewhere, "other.doc")):
            with self.subTest(source):
                calls = self.traced(folder, source, destination)
                self.assertFlushedInOrder(calls, "extents")
                self.assertEqual([call for call in calls if call[0] == "fallocate"], [])

    def test_hidden_name(self):
        folder = self.folder("fuse")
        self.source_in(folder)
        self.assertFlushedInOrder(self.traced(folder, "a.doc", "b.doc"), "hidden name")

    def test_memory_is_not_flushed(self):
        folder = self.folder("tmpfs")
        self.source_in(folder)
        calls = self.traced(folder, "a.doc", "b.doc")
        self.assertEqual([call for call in calls if call[0] in ("fdatasync", "fsync")], [])
        steps, way = self.order(calls)
        self.assertEqual(way, "stream")
        self.assertLess(steps["named"], steps["starting"])


def memory_and_swap():
    figures = {}
    with open("/proc/meminfo") as file:
        for line in file:
            name, value = line.split(":", 1)
            figures[name] = int(value.split()[0]) * 1024
    return figures["MemTotal"] + figures.get("SwapTotal", 0)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
