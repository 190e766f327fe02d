# SPDX-License-Identifier: MIT
"""The real binary across a power cut: DEST on a FUSE file system of the
project's own (helpers/powercut_fs.py) that keeps unflushed data only in
memory and cuts the power on command.

An 8 MiB and a 64 MiB copy over an old DEST are each cut before every call
of the run that changes something other than a file's bytes, and after it,
at five points through the data, after "Starting the dest." is written and
once the tool has said "OK.". The points come from the calls a whole run
makes, so a cut falls on the same call every time. After each cut the disk
is laid out as a remount shows it, once for every prefix of the namespace
operations it may have kept, from those a directory flush forced to all of
them. In each of them DEST is the old file or the whole new copy, never
absent, since the old file stands until the copy's rename replaces it, and
the whole new copy once "Starting the dest." was written; after the
next run of the tool on the disk that kept every operation no hidden
`.copylaunch-` file is left. A FUSE file system's locks may be local to one
machine, so there a free lock alone does not prove a run dead: the hidden
files a cut leaves are given the time of an hour and more ago first, as a
dead run's would have by then.

Needs root, /dev/fuse and Python's fusepy module (Debian's python3-fusepy,
for /usr/bin/python3); without /dev/fuse the suite is skipped, and on CI a
missing module fails it, since install-deps.sh installs it.
"""
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from large_files import MIB, sha256_of, write_patterned
from status_lines import COPING, DELETED, EXISTS, OK, STARTING

HELPERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers")
sys.path.insert(0, HELPERS)
import powercut_fs  # noqa: E402  pylint: disable=wrong-import-position
from fuse_support import interpreter_with_fuse, why_not_here  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
FILE_SYSTEM = os.path.join(HELPERS, "powercut_fs.py")
HIDDEN_PREFIX = ".copylaunch-"
# More than the hour for which a file with a free lock on a share may still be
# a live run's, as the manual says.
DEAD_RUN_AGE = 61 * 60
DEST = "dest.bin"


def setUpModule():
    global INTERPRETER, BASE, SKIP_REASON
    INTERPRETER = interpreter_with_fuse()
    SKIP_REASON = why_not_here(INTERPRETER)
    if SKIP_REASON:
        return
    # The copies, the kept data and every laid-out disk stay in memory.
    BASE = tempfile.mkdtemp(prefix="copylaunch-powercut-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g,mode=0755", "none", BASE],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tearDownModule():
    if SKIP_REASON:
        return
    # What a failed case left mounted.
    for mount in list(MOUNTED):
        subprocess.run(["umount", "-l", mount.mountpoint], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        mount.process.kill()
        mount.process.wait()
    subprocess.run(["umount", BASE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(BASE, ignore_errors=True)


MOUNTED = []


class Mounted:
    """One mount of the file system over a backing folder."""

    def __init__(self, backing, work, mountpoint, cut_at=None):
        self.mountpoint = mountpoint
        self.work = work
        os.makedirs(mountpoint, exist_ok=True)
        command = [INTERPRETER, FILE_SYSTEM, backing, work, mountpoint]
        if cut_at is not None:
            command += ["--cut-at", str(cut_at)]
        self.log = open(os.path.join(os.path.dirname(work), "fs.log"), "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        MOUNTED.append(self)
        deadline = time.monotonic() + 20
        while not os.path.ismount(mountpoint):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("the power-cut file system did not mount; see "
                                     + self.log.name)
            time.sleep(0.01)

    def cut(self):
        fd = os.open(os.path.join(self.mountpoint, ".powercut"), os.O_WRONLY)
        try:
            os.write(fd, b"cut\n")
        finally:
            os.close(fd)

    def unmount(self):
        """Unmounts and returns the state the file system leaves."""
        subprocess.run(["umount", self.mountpoint], check=True)
        self.process.wait(timeout=60)
        MOUNTED.remove(self)
        self.log.close()
        with open(os.path.join(self.work, "state.json")) as file:
            return json.load(file)


class Copy:
    """A source, an old DEST, and the runs of the tool between them."""

    def __init__(self, base, size):
        self.base = base
        self.size = size
        self.source = os.path.join(base, "source.bin")
        self.new_digest = write_patterned(self.source, size, b"new")
        self.old = os.path.join(base, "old.bin")
        self.old_digest = write_patterned(self.old, MIB + 12345, b"old")
        self.gate = os.path.join(base, "opener-gate")
        os.mkfifo(self.gate)
        stubs = os.path.join(base, "stubs")
        os.mkdir(stubs)
        # The opener waits on the gate, so that a cut after "Starting the
        # dest." falls before the tool goes on to "OK.".
        with open(os.path.join(stubs, "gio"), "w") as file:
            file.write('#!/bin/sh\nexec cat "%s" >/dev/null\n' % self.gate)
        os.chmod(os.path.join(stubs, "gio"), 0o755)
        self.environment = dict(os.environ, PATH=stubs + ":/usr/bin:/bin")
        self.runs = 0
        self.digests = {}

    def fresh_disk(self):
        self.runs += 1
        folder = os.path.join(self.base, "disk-%d" % self.runs)
        os.makedirs(os.path.join(folder, "backing"))
        shutil.copyfile(self.old, os.path.join(folder, "backing", DEST))
        return folder

    def wait_for_opener(self):
        """Waits until the opener is started and reads the gate; it goes on
        when the descriptor returned is closed."""
        deadline = time.monotonic() + 30
        while True:
            try:
                return os.open(self.gate, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
                time.sleep(0.005)

    def run_tool(self, mount, cut_on_starting=False):
        """Runs the tool onto the mount; returns its output and exit code."""
        tool = subprocess.Popen([TOOL, self.source, os.path.join(mount.mountpoint, DEST)],
                                env=self.environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        output = b""
        with tool.stdout:
            for line in tool.stdout:
                output += line
                if line == STARTING:
                    # The tool has made its last call on the disk once the
                    # opener runs.
                    gate = self.wait_for_opener()
                    if cut_on_starting:
                        mount.cut()
                    os.close(gate)
        return output, tool.wait(timeout=120)

    def what_dest_is(self, folder):
        path = os.path.join(folder, DEST)
        try:
            found = os.stat(path)
        except FileNotFoundError:
            return "absent"
        # The states laid out after one cut share their files as hard links.
        key = (found.st_dev, found.st_ino, found.st_size, found.st_mtime_ns)
        if key not in self.digests:
            self.digests[key] = sha256_of(path)
        if self.digests[key] == self.old_digest:
            return "old"
        if self.digests[key] == self.new_digest:
            return "whole"
        return "%d bytes of neither" % found.st_size

    def trace(self):
        """The calls that change something, of a whole run with no cut."""
        folder = self.fresh_disk()
        mount = Mounted(os.path.join(folder, "backing"), os.path.join(folder, "work"),
                        os.path.join(folder, "mnt"))
        self.run_tool(mount)
        trace = mount.unmount()["trace"]
        shutil.rmtree(folder)
        return trace

    def cut_run(self, cut_at=None, after=None):
        """One run cut before call number cut_at, or after the line or the
        end named by `after`; what the disk then holds, every way."""
        self.digests.clear()
        folder = self.fresh_disk()
        backing = os.path.join(folder, "backing")
        mount = Mounted(backing, os.path.join(folder, "work"), os.path.join(folder, "mnt"),
                        cut_at)
        output, code = self.run_tool(mount, cut_on_starting=after == "starting")
        if after == "ok":
            mount.cut()
        state = mount.unmount()
        if not state["cut"]:
            raise AssertionError("the run ended before the power was cut")
        operations = len(state["namespace_ops"])
        seen = {}
        for prefix in range(state["forced"], operations + 1):
            target = os.path.join(folder, "after-%d" % prefix)
            powercut_fs.materialize(state, prefix, target)
            seen[prefix] = self.what_dest_is(target)
        # The disk that kept every operation holds whatever hidden files the
        # run had made; the next run is given that one, through a remount.
        kept_all = os.path.join(folder, "after-%d" % operations)
        hidden_after_cut = [n for n in os.listdir(kept_all) if n.startswith(HIDDEN_PREFIX)]
        long_ago = time.time() - DEAD_RUN_AGE
        for name in hidden_after_cut:
            os.utime(os.path.join(kept_all, name), (long_ago, long_ago))
        remount = Mounted(kept_all, os.path.join(folder, "work-next"),
                          os.path.join(folder, "mnt-next"))
        through_remount = self.what_dest_is(remount.mountpoint)
        next_output, next_code = self.run_tool(remount)
        expected = (b"" if through_remount == "absent" else EXISTS) + DELETED + COPING + STARTING + OK
        after_next = (self.what_dest_is(remount.mountpoint), next_code, next_output == expected,
                      [n for n in os.listdir(remount.mountpoint) if n.startswith(HIDDEN_PREFIX)])
        remount.unmount()
        shutil.rmtree(folder)
        return {
            "output": output, "code": code, "trace": state["trace"], "seen": seen,
            "through_remount": through_remount, "hidden_after_cut": hidden_after_cut,
            "after_next": after_next, "next_output": next_output,
        }


def cut_points(trace):
    """Before and after each call that is not a write, and before five of
    the writes: the first, the last and three between."""
    points = set()
    writes = [i for i, call in enumerate(trace) if call[0] == "write"]
    for i, call in enumerate(trace):
        if call[0] != "write":
            points.update((i, i + 1))
    if writes:
        for share in range(5):
            points.add(writes[(len(writes) - 1) * share // 4])
    # A cut before the first call leaves the disk as it was.
    return sorted(p for p in points if 0 < p < len(trace))


def calls(trace):
    """A trace without the hidden names, which each run draws anew, and
    without the writes' places, which writers on threads may take in any
    order."""
    return [["write"] if call[0] == "write" else
            [HIDDEN_PREFIX if str(d).startswith("/" + HIDDEN_PREFIX) else d for d in call]
            for call in trace]


def describe(trace, point):
    call = trace[point]
    return "before call %d (%s)" % (point, " ".join(str(d) for d in call))


class PowerCut(unittest.TestCase):
    def setUp(self):
        if SKIP_REASON:
            self.skipTest(SKIP_REASON)

    def check_cuts(self, size):
        base = tempfile.mkdtemp(dir=BASE)
        self.addCleanup(shutil.rmtree, base, True)
        copy = Copy(base, size)
        trace = copy.trace()
        self.assertTrue(any(call[0] == "write" for call in trace), trace)
        cuts = [(describe(trace, p), {"cut_at": p}) for p in cut_points(trace)]
        cuts += [('after "Starting the dest."', {"after": "starting"}),
                 ('after "OK."', {"after": "ok"})]
        faults = []
        for label, how in cuts:
            result = copy.cut_run(**how)
            if "cut_at" in how:
                self.assertEqual(calls(result["trace"]), calls(trace[:how["cut_at"]]),
                                 "the run made other calls than the traced one: " + label)
            started = STARTING in result["output"]
            for prefix, dest in sorted(result["seen"].items()):
                allowed = ("whole",) if started else ("old", "whole")
                if dest not in allowed:
                    faults.append("%s, %d namespace operations kept: DEST %s%s" % (
                        label, prefix, dest, " after \"Starting the dest.\"" if started else ""))
            if result["through_remount"] != result["seen"][max(result["seen"])]:
                faults.append("%s: the remount shows DEST %s" % (label, result["through_remount"]))
            dest, code, lines_as_expected, hidden = result["after_next"]
            if (dest, code, lines_as_expected, hidden) != ("whole", 0, True, []):
                wrote = "" if lines_as_expected else " wrote %r," % result["next_output"]
                faults.append("%s: the next run%s gave exit %d, DEST %s, hidden files %s" % (
                    label, wrote, code, dest, hidden))
            if os.environ.get("COPYLAUNCH_POWERCUT_VERBOSE"):
                print("%d MiB, %s: %s; hidden after the cut %d, after the next run %d" % (
                    size // MIB, label, result["seen"], len(result["hidden_after_cut"]),
                    len(hidden)), file=sys.stderr)
        if faults:
            self.fail("%d faults over %d cuts of a %d MiB copy:\n  %s" % (
                len(faults), len(cuts), size // MIB, "\n  ".join(faults)))

    def test_8_mib_copy_over_an_old_dest(self):
        self.check_cuts(8 * MIB)

    def test_64_mib_copy_over_an_old_dest(self):
        self.check_cuts(64 * MIB)


if __name__ == "__main__":
    unittest.main()
