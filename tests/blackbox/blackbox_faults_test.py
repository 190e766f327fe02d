# SPDX-License-Identifier: MIT
"""Black-box fault tests: the built tool on real files while things go wrong.

Each test checks the exact bytes on standard output, the exit code and what
is left on disk. Every run also checks that the source's bytes and its
modification time are what they were before the run.
"""
import os
import resource
import subprocess
import tempfile
import threading
import time
import unittest

from folder_case import FolderTestCase
from status_lines import (COPING, COPY_FAILED, DELETED, DISK_FULL_REPORT, EXISTS,
                          NOT_DELETED, OK, STARTING)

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

    def run_tool(self, *arguments, **options):
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        environment = dict(os.environ)
        # No opener on PATH: nothing here should reach one.
        environment["PATH"] = "/nonexistent"
        run = subprocess.run([TOOL, *arguments], cwd=self.folder,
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


class UndeletableDestination(FaultTestCase):
    """An immutable destination, which not even root may delete."""

    def setUp(self):
        super().setUp()
        self.source()
        self.write("b.exe", OLD)
        if not chattr("+i", self.path("b.exe")):
            self.skipTest("this file system or this user cannot make a file immutable")
        self.addCleanup(chattr, "-i", self.path("b.exe"))

    def test_gives_up_after_the_retries(self):
        run = self.run_tool("a.exe", "b.exe")
        self.assertRun(run, EXISTS + NOT_DELETED, 2)
        self.assertEqual(self.read("b.exe"), OLD)

    def test_released_during_the_retries(self):
        release = threading.Timer(0.5, chattr, ("-i", self.path("b.exe")))
        release.start()
        try:
            run = self.run_tool("a.exe", "b.exe")
        finally:
            release.join()
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("b.exe"), PROGRAM)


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
