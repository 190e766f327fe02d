# SPDX-License-Identifier: MIT
"""Black-box fault tests: the built tool on real files while things go wrong.

Each test checks the exact bytes on standard output, the exit code and what
is left on disk. Every run also checks that the source's bytes and its
modification time are what they were before the run.
"""
import os
import re
import resource
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from folder_case import FolderTestCase, read_or_none
from status_lines import (COPING, COPY_FAILED, DELETED, DISK_FULL_REPORT, EXISTS,
                          NOT_DELETED, NOT_FOUND, OK, START_FAILED, STARTING,
                          assert_stderr, cause)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import interpreter_with_fuse, why_not_here  # noqa: E402
from stale_fs import StaleMount  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
STRACE = os.environ.get("COPYLAUNCH_STRACE") or shutil.which("strace")


def sanitized(tool):
    """Whether the tool was built with AddressSanitizer, whose runtime needs
    descriptors and a vast address space of its own before the tool runs."""
    with open(tool, "rb") as file:
        image = file.read()
    return b"__asan_init" in image or b"libasan" in image


SANITIZED = sanitized(TOOL)
WHY_NOT_SANITIZED = "the sanitizers' runtime needs more than the limit leaves"


# A program that does nothing, so that a run that launches it leaves nothing
# running.
PROGRAM = b"#!/bin/sh\nexit 0\n" + b"# padding\n" * 40
OLD = b"an older copy of the destination\n"
LONG_AGO = 1000000000  # 2001-09-09, so that any write would show


def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class FaultTestCase(FolderTestCase):
    """A temporary working folder, and the files whose state must not move."""

    def setUp(self):
        super().setUp()
        self.kept = {}

    def write(self, name, data, mode=0o644):
        super().write(name, data, mode)
        os.utime(self.path(name), (LONG_AGO, LONG_AGO))

    def source(self, name="a.exe", data=PROGRAM, mode=0o755):
        """Writes a source whose bytes and time every run must leave alone."""
        self.write(name, data, mode)
        self.kept[name] = (data, os.stat(self.path(name)).st_mtime_ns)

    def run_tool(self, *arguments, prefix=(), **options):
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        environment = dict(os.environ)
        # No opener on PATH: nothing here should reach one.
        environment["PATH"] = "/nonexistent"
        command = options.pop("command", [TOOL])
        run = subprocess.run([*prefix, *command, *arguments], cwd=self.folder,
                             env=environment, timeout=60, **options)
        for name, (data, mtime) in self.kept.items():
            self.assertEqual(self.read(name), data, name + " was changed")
            self.assertEqual(os.stat(self.path(name)).st_mtime_ns, mtime,
                             name + " was touched")
        return run

    def assertRun(self, run, stdout, code):
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.returncode, code)


class UnusableStandardOutput(FaultTestCase):
    """The first status line fails: the report, 217, and no later step."""

    def check(self, **options):
        self.source()
        self.write("b.exe", OLD)
        run = self.run_tool("a.exe", "b.exe", **options)
        self.assertEqual(run.returncode, 217)
        self.assertRegex(run.stderr, DISK_FULL_REPORT)
        self.assertEqual(self.read("b.exe"), OLD)

    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            self.check(stdout=full)

    def test_closed(self):
        self.check(stdout=None, preexec_fn=lambda: os.close(1))

    def test_pipe_whose_reader_has_gone(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            self.check(stdout=writer)
        finally:
            os.close(writer)


NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def quiet(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE).returncode == 0


class UndeletableDestination(FaultTestCase):
    """A destination the copy's rename could not replace, left as it was.
    Where no wait changes that (an immutable or append-only file, a
    read-only mount, a mount point) the run gives up at the first attempt,
    with no pause; a folder the caller may not write in, or a sticky one
    holding another user's file, is tried again, 100 times. The pauses are
    counted in a trace of the run."""

    def run_traced(self, source, destination, **options):
        strace = shutil.which("strace")
        if strace is None:
            return self.run_tool(source, destination, **options), None
        # Written by strace, which runs as the tool's user.
        traces = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, traces, True)
        os.chmod(traces, 0o777)
        trace = os.path.join(traces, "trace")
        run = self.run_tool(source, destination, prefix=(
            strace, "-f", "-qq", "-o", trace, "-e", "trace=nanosleep,clock_nanosleep"), **options)
        with open(trace) as file:
            pauses = sum(1 for line in file if "nanosleep(" in line)
        return run, pauses

    def assertPauses(self, pauses, expected, what):
        if pauses is not None:
            self.assertEqual(pauses, expected, what)

    def test_refused_for_good_at_once(self):
        if os.geteuid() != 0:
            self.skipTest("chattr and mounts need root")
        self.source()

        def immutable(folder):
            path = os.path.join(folder, "b.exe")
            return chattr("+i", path) and (lambda: chattr("-i", path))

        def append_only(folder):
            path = os.path.join(folder, "b.exe")
            return chattr("+a", path) and (lambda: chattr("-a", path))

        def read_only_mount(folder):
            if not (quiet("mount", "--bind", folder, folder) and
                    quiet("mount", "-o", "remount,bind,ro", folder)):
                return None
            return lambda: quiet("umount", folder)

        def mount_point(folder):
            other = os.path.join(folder, "other")
            with open(other, "wb") as file:
                file.write(b"mounted over the destination\n")
            path = os.path.join(folder, "b.exe")
            if not quiet("mount", "--bind", other, path):
                return None
            return lambda: quiet("umount", path)

        cases = [("immutable", immutable), ("append-only", append_only),
                 ("read-only mount", read_only_mount), ("a mount point", mount_point)]
        for index, (what, arrange) in enumerate(cases):
            with self.subTest(what):
                folder = "case%d" % index
                os.mkdir(self.path(folder))
                destination = folder + "/b.exe"
                self.write(destination, OLD)
                undo = arrange(self.path(folder))
                if not undo:
                    self.skipTest("this file system or this user cannot make %s" % what)
                try:
                    run, pauses = self.run_traced("a.exe", destination)
                    self.assertRun(run, EXISTS + NOT_DELETED, 2)
                    self.assertPauses(pauses, 0, what)
                finally:
                    undo()
                self.assertEqual(self.read(destination), OLD)

    def retried_folder(self, sticky):
        """b.exe, root's, in a folder where the user nobody, whom the tool
        runs as, may not replace it: one nobody may not write in, or a
        sticky one."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        os.chmod(self.folder, 0o755)
        self.source()
        shutil.rmtree(self.path("shared"), ignore_errors=True)
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777 if sticky else 0o555)
        self.write("shared/b.exe", OLD)

    def test_gives_up_after_the_retries(self):
        for sticky in (False, True):
            with self.subTest(sticky=sticky):
                self.retried_folder(sticky)
                run, pauses = self.run_traced("a.exe", "shared/b.exe", preexec_fn=as_nobody)
                self.assertRun(run, EXISTS + NOT_DELETED, 2)
                self.assertPauses(pauses, 99, "sticky" if sticky else "not writable")
                self.assertEqual(self.read("shared/b.exe"), OLD)

    def test_released_during_the_retries(self):
        self.retried_folder(False)
        # Given to the user, not opened to all: a folder others may change
        # would have the start refuse a script.
        shared = self.path("shared")
        release = threading.Timer(0.5, lambda: (os.chown(shared, NOBODY, NOBODY),
                                                os.chmod(shared, 0o755)))
        release.start()
        try:
            run = self.run_tool("a.exe", "shared/b.exe", preexec_fn=as_nobody)
        finally:
            release.join()
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("shared/b.exe"), PROGRAM)


class ReadErrorHalfway(FaultTestCase):
    """A source whose reads fail from 8 MiB on, as a failing disk's: the copy
    fails, and the old destination stands under its name, bytes and all."""

    def test_old_destination_stands(self):
        interpreter = interpreter_with_fuse()
        reason = why_not_here(interpreter)
        if reason:
            self.skipTest(reason)
        backing = self.path("backing")
        os.mkdir(backing)
        with open(os.path.join(backing, "a.bin"), "wb") as file:
            file.write(bytes(range(256)) * (64 << 12))
        mount = StaleMount(interpreter, backing, self.path("mounted"), [], ["a.bin"])
        self.addCleanup(mount.unmount)
        self.write("b.bin", OLD)

        run = self.run_tool(self.path("mounted/a.bin"), "b.bin")

        self.assertRun(run, EXISTS + DELETED + COPING + COPY_FAILED, 3)
        self.assertEqual(self.read("b.bin"), OLD)
        self.assertEqual([name for name in os.listdir(self.folder)
                          if name.startswith(".copylaunch-")], [])


class CutShortWrite(FaultTestCase):
    def test_file_size_limit_leaves_no_part_under_any_name(self):
        limit = 100
        self.assertGreater(len(PROGRAM), limit)
        self.source()

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        run = self.run_tool("a.exe", "b.exe", preexec_fn=limit_file_size)
        self.assertRun(run, DELETED + COPING + COPY_FAILED, 3)
        self.assertEqual(sorted(os.listdir(self.folder)), ["a.exe"])


# The pseudo file systems to find a file in, by their type in
# /proc/self/mountinfo; a system that mounts none of one skips its case.
MOUNTED_PSEUDO_SYSTEMS = ("cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
                          "configfs", "bpf", "efivarfs", "pstore")


def file_in_mounted(system):
    """A regular file at the top of the first mount of that type, or None."""
    try:
        with open("/proc/self/mountinfo") as file:
            lines = file.read().splitlines()
    except OSError:
        return None
    for line in lines:
        fields = line.split()
        if "-" not in fields or fields[fields.index("-") + 1] != system:
            continue
        try:
            names = sorted(os.listdir(fields[4]))
        except OSError:
            continue
        for name in names:
            path = os.path.join(fields[4], name)
            if os.path.isfile(path) and not os.path.islink(path):
                return path
    return None


DEVICE_REASON = b"it is a device, not a file"
MADE_UP_REASON = (b"its file system makes its content up as it is read, so its "
                  b"length says nothing of it")


class SpecialSource(FaultTestCase):
    """A SOURCE that is no plain file whose length tells its content is
    refused by the source check, whatever stands at DEST, and nothing is
    touched: no device is read, no FIFO waited on."""

    def special_sources(self):
        fifo = self.path("a.fifo")
        os.mkfifo(fifo)
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(self.path("a.socket"))
        block = self.path("a.block")
        try:
            # The first loop device: it opens even when nothing is bound to it.
            os.mknod(block, stat.S_IFBLK | 0o600, os.makedev(7, 0))
        except OSError:
            block = None
        os.symlink("/dev/zero", self.path("zero.link"))
        device, made_up = DEVICE_REASON, MADE_UP_REASON
        cases = [
            ("endless device", "/dev/zero", device),
            ("random device", "/dev/urandom", device),
            ("empty device", "/dev/null", device),
            ("block device", block, device),
            ("link to a device", self.path("zero.link"), device),
            ("FIFO", fifo, b"it is a FIFO, not a file"),
            ("UNIX socket", self.path("a.socket"), b"it is a socket, not a file"),
            ("procfs, a process's", "/proc/self/status", made_up),
            ("procfs, a kernel setting", "/proc/sys/kernel/hostname", made_up),
            ("sysfs", "/sys/kernel/mm/transparent_hugepage/enabled", made_up),
            ("sysfs, the processors", "/sys/devices/system/cpu/online", made_up),
        ]
        cases += [(system, file_in_mounted(system), made_up)
                  for system in MOUNTED_PSEUDO_SYSTEMS]
        return cases

    def test_refused_with_the_destination_untouched(self):
        for what, source, reason in self.special_sources():
            for present in (True, False):
                with self.subTest(what, destination="present" if present else "absent"):
                    if source is None or not os.path.lexists(source):
                        self.skipTest("no %s here" % what)
                    if present:
                        self.write("b.exe", OLD)
                    elif os.path.lexists(self.path("b.exe")):
                        os.remove(self.path("b.exe"))
                    before = sorted(os.listdir(self.folder))
                    run = self.run_tool(source, "b.exe")
                    self.assertRun(run, NOT_FOUND, 1)
                    # Why, on standard error, in one line.
                    self.assertEqual(run.stderr, cause(b"cannot copy %s: %s" % (
                        os.fsencode(source), reason)))
                    self.assertEqual(sorted(os.listdir(self.folder)), before)
                    if present:
                        self.assertEqual(self.read("b.exe"), OLD)
                        self.assertEqual(os.stat(self.path("b.exe")).st_mtime, LONG_AGO)


@unittest.skipIf(SANITIZED, WHY_NOT_SANITIZED)
class NoDescriptorLeft(FaultTestCase):
    """RLIMIT_NOFILE 3, every descriptor the standard handles': the source
    check judges the source by its path, and a plain file it may read passes,
    so that the run ends as the copy that cannot open it, exit 3, and not as
    a missing source."""

    def test_the_check_tells_a_missing_source_from_a_copy_without_descriptors(self):
        self.source()
        os.mkfifo(self.path("a.fifo"))
        self.write("unreadable.exe", PROGRAM, 0o000)
        copy_failed = DELETED + COPING + COPY_FAILED
        cases = [
            # (what, source, stdout without DEST, exit status)
            ("a plain file", "a.exe", copy_failed, 3),
            ("no such file", "missing.exe", NOT_FOUND, 1),
            ("a device", "/dev/zero", NOT_FOUND, 1),
            ("a FIFO", "a.fifo", NOT_FOUND, 1),
            ("procfs", "/proc/self/status", NOT_FOUND, 1),
        ]
        if os.geteuid() != 0:
            # Root may read it all the same.
            cases.append(("a file it may not read", "unreadable.exe", NOT_FOUND, 1))

        def three_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (3, 3))

        for what, source, stdout, code in cases:
            for present in (True, False):
                with self.subTest(what, destination="present" if present else "absent"):
                    if present:
                        self.write("b.exe", OLD)
                    elif os.path.lexists(self.path("b.exe")):
                        os.remove(self.path("b.exe"))
                    run = self.run_tool(source, "b.exe", preexec_fn=three_descriptors)
                    self.assertRun(run, (EXISTS if present and code == 3 else b"") + stdout,
                                   code)
                    # One cause, naming the source.
                    assert_stderr(self, run.stderr, code)
                    self.assertIn(os.fsencode(source), run.stderr)
                    after = read_or_none(self.path("b.exe"))
                    if code == 1:
                        self.assertEqual(after, OLD if present else None)
                    else:
                        # Never a part of the copy: the old DEST, or none where
                        # the clearing has deleted it.
                        self.assertIn(after, (OLD, None) if present else (None,))


# Address-space limits in KiB, from below the program's image to well above
# what a copy needs; closely spaced where the C library's start-up and the
# tool's own code begin to get what they need.
ADDRESS_SPACE_LIMITS = (512, 768, 1024, 1152, 1216, *range(1280, 1600, 16),
                        1792, 2048, 2560, 3072, 4096, 6144, 8192, 12288, 16384,
                        24576, 32768, 49152, 65536)
SET_LIMIT_AND_EXEC = ("import os, resource, sys\n"
                      "limit = int(sys.argv[1]) * 1024\n"
                      "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
                      "os.execv(sys.argv[2], sys.argv[2:])\n")
TRACED_END = re.compile(r"^\d+ +\+\+\+ (?:exited with (\d+)|killed by (SIG[A-Z0-9]+))")
# Each status after its whole stdout past the source check, DEST absent
# before the run.
PAST_THE_CHECK = {
    NOT_DELETED: 2,
    DELETED + COPING + COPY_FAILED: 3,
    DELETED + COPING + STARTING + OK: 0,
    DELETED + COPING + STARTING + START_FAILED: 4,
}


@unittest.skipIf(SANITIZED, WHY_NOT_SANITIZED)
class TightAddressSpace(FaultTestCase):
    """Under RLIMIT_AS from 512 KiB to 64 MiB, every run that reaches the
    tool's own code ends with a status of its own and never by a signal.
    Below that the tool never starts: the kernel's exec is refused, or the C
    library's start-up ends the process before main. strace tells which: the
    tool's first call is the rt_sigaction that ignores SIGPIPE, and the C
    library's start-up makes none."""

    def setUp(self):
        super().setUp()
        if not STRACE:
            self.skipTest("no strace to tell where the process ended")

    def traced_run(self, limit, source, destination):
        """How the run under the limit ended: "exec refused", "before main"
        or "ran", its exit status or signal, and the run."""
        with tempfile.TemporaryDirectory() as traces:
            trace = os.path.join(traces, "trace")
            run = self.run_tool(source, destination, command=[
                STRACE, "-f", "-q", "-o", trace, "-e", "trace=execve,rt_sigaction",
                sys.executable, "-c", SET_LIMIT_AND_EXEC, str(limit), TOOL])
            with open(trace) as file:
                lines = file.read().splitlines()
        main = lines[0].split()[0]
        tool_exec = 'execve("%s",' % TOOL
        executed = began = waiting = False
        end = None
        for line in lines:
            if line.split()[0] != main:
                continue
            if tool_exec in line or (waiting and "<... execve resumed>" in line):
                waiting = line.endswith("<unfinished ...>")
                executed = not waiting and line.endswith(" = 0")
            elif executed and "rt_sigaction(SIGPIPE" in line:
                began = True
            ended = TRACED_END.match(line)
            if ended:
                end = int(ended.group(1)) if ended.group(1) else ended.group(2)
        if not executed:
            return "exec refused", end, run
        return ("ran" if began else "before main"), end, run

    def test_every_limit_ends_with_a_status_or_before_the_tool_starts(self):
        self.source("a.exe", PROGRAM * 2**13)
        self.source("doc.txt", b"a document\n" * 2**18, 0o644)
        # Large enough to be freed on a thread of its own.
        old = OLD * 2**16
        seen = set()
        for limit in ADDRESS_SPACE_LIMITS:
            for source, before in (("a.exe", None), ("doc.txt", None), ("a.exe", old)):
                with self.subTest(limit_kib=limit, source=source, old=before is not None):
                    if before is None:
                        if os.path.lexists(self.path("b.exe")):
                            os.remove(self.path("b.exe"))
                    else:
                        self.write("b.exe", before)
                    how, end, run = self.traced_run(limit, source, "b.exe")
                    seen.add(how)
                    after = read_or_none(self.path("b.exe"))
                    if how != "ran":
                        # Nothing of the tool has run: nothing written, nothing touched.
                        self.assertIn(end, ("SIGSEGV", "SIGKILL", 127, 1))
                        self.assertEqual(run.stdout, b"")
                        self.assertEqual(after, before)
                        continue
                    self.assertIn(end, (0, 1, 2, 3, 4, 217, 203), run.stderr[:300])
                    exists = EXISTS if before is not None else b""
                    wholes = {NOT_FOUND: 1}
                    wholes.update({exists + stdout: code
                                   for stdout, code in PAST_THE_CHECK.items()})
                    copied = self.read(source)
                    if end in (217, 203):
                        self.assertTrue(any(whole.startswith(run.stdout) for whole in wholes))
                        self.assertIn(after, (None, before, copied))
                        continue
                    self.assertEqual(wholes.get(run.stdout), end, run.stdout)
                    assert_stderr(self, run.stderr, end)
                    if end in (0, 4):
                        self.assertEqual(after, copied)
                    elif end == 3:
                        # Never a part of the copy.
                        self.assertIn(after, (None, before))
                    else:
                        self.assertEqual(after, before)
        # The largest limits leave room for a whole run.
        self.assertIn("ran", seen)


class OneFileByTwoNames(FaultTestCase):
    """Source and destination reach one file: the source stays whole."""

    def test_spellings_and_links(self):
        refused = EXISTS + NOT_DELETED
        replaced = EXISTS + DELETED + COPING + STARTING + OK
        cases = [
            # (what, source argument, destination argument, extra setup,
            #  stdout, exit code)
            ("dot slash", "a.exe", "./a.exe", None, refused, 2),
            ("absolute path", "a.exe", None, None, refused, 2),
            ("through its folder", "a.exe", "sub/../a.exe", "sub", refused, 2),
            ("through a linked folder", "a.exe", "here/a.exe", "here", refused, 2),
            ("source a link to it", "sym.exe", "a.exe", "sym", refused, 2),
            ("same name, another hard link elsewhere", "a.exe", "./a.exe",
             "other", refused, 2),
            ("destination a hard link", "a.exe", "hard.exe", "hard", replaced, 0),
            ("destination a link to it", "a.exe", "sym.exe", "sym", replaced, 0),
        ]
        for what, source, destination, setup, stdout, code in cases:
            with self.subTest(what):
                with tempfile.TemporaryDirectory() as folder:
                    self.folder = folder
                    self.kept = {}
                    self.source()
                    if setup == "sub":
                        os.mkdir(self.path("sub"))
                    elif setup == "here":
                        os.symlink(".", self.path("here"))
                    elif setup == "sym":
                        os.symlink("a.exe", self.path("sym.exe"))
                    elif setup == "other":
                        os.link(self.path("a.exe"), self.path("other.exe"))
                    elif setup == "hard":
                        os.link(self.path("a.exe"), self.path("hard.exe"))
                    if destination is None:
                        destination = self.path("a.exe")
                    run = self.run_tool(source, destination)
                    self.assertRun(run, stdout, code)
                    self.assertFalse(os.path.islink(self.path("a.exe")))
                    if code == 0:
                        self.assertEqual(self.read(destination), PROGRAM)


if __name__ == "__main__":
    unittest.main()
