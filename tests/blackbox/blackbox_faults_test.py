# SPDX-License-Identifier: MIT
"""Black-box fault tests: the built tool on real files while things go wrong.

Each test checks the exact bytes on standard output, the exit code and what
is left on disk. Every run also checks that the source's bytes and its
modification time are what they were before the run.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from folder_case import FolderTestCase
from status_lines import (COPING, COPY_FAILED, DELETED, DISK_FULL_REPORT, EXISTS,
                          NOT_DELETED, OK, STARTING)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import interpreter_with_fuse, why_not_here  # noqa: E402
from stale_fs import StaleMount  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]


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
        run = subprocess.run([*prefix, TOOL, *arguments], cwd=self.folder,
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
        release = threading.Timer(0.5, os.chmod, (self.path("shared"), 0o777))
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


class SourceThatIsAFifo(FaultTestCase):
    def test_no_hang_and_no_destination(self):
        os.mkfifo(self.path("a.fifo"))
        run = self.run_tool("a.fifo", "b.exe")
        self.assertRun(run, DELETED + COPING + COPY_FAILED, 3)
        self.assertFalse(os.path.lexists(self.path("b.exe")))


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
