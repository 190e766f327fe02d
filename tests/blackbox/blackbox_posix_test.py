"""Black-box tests of the built tool on real files in a temporary folder.

Each test checks the exact bytes on standard output and the exit code. The
desktop's opener is replaced by a stub placed first on PATH, which records the
argument it was given.
"""
import os
import signal
import stat
import subprocess
import time
import unittest

from folder_case import FolderTestCase
from status_lines import (COPING, COPY_FAILED, DELETED, EXISTS, NOT_DELETED,
                          NOT_FOUND, OK, START_FAILED, STARTING)

TOOL = os.environ["COPYLAUNCH"]


def wait_for(path, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def read_pid(path):
    """The process id a started script wrote, once it is written whole."""
    deadline = time.monotonic() + 10.0
    while True:
        with open(path) as file:
            text = file.read()
        if text.endswith("\n") or time.monotonic() > deadline:
            return int(text)
        time.sleep(0.02)


class ToolTestCase(FolderTestCase):
    """A temporary folder as the working folder, and a stub opener."""

    def setUp(self):
        super().setUp()
        self.stubs = os.path.join(self.folder, "stubs")
        os.mkdir(self.stubs)
        self.opened = os.path.join(self.folder, "opened")
        self.write_opener("exit 0")

    def write_opener(self, then):
        opener = os.path.join(self.stubs, "xdg-open")
        with open(opener, "w") as file:
            file.write('#!/bin/sh\nprintf "%%s" "$1" > "%s"\n%s\n' % (self.opened, then))
        os.chmod(opener, 0o755)

    def run_tool(self, *arguments, **options):
        environment = dict(os.environ)
        environment["PATH"] = self.stubs + ":/usr/bin:/bin"
        environment.update(options.pop("env", {}))
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        return subprocess.run([TOOL, *arguments], cwd=self.folder,
                              env=environment, timeout=60, **options)

    def assertRun(self, run, stdout, code):
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.returncode, code)
        self.assertEqual(run.stderr, b"")


class CopyTest(ToolTestCase):
    def test_copies_over_an_old_destination(self):
        self.write("a.txt", b"new contents\n")
        self.write("b.txt", b"old, and longer than the new contents\n")
        run = self.run_tool("a.txt", "b.txt")
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("b.txt"), b"new contents\n")

    def test_copies_without_a_destination(self):
        self.write("a.txt", b"contents")
        run = self.run_tool("a.txt", "b.txt", "ignored third")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("b.txt"), b"contents")

    def test_copies_empty_and_binary_sources_exactly(self):
        every_byte = bytes(range(256)) * 4099
        # Large enough to be read by several threads and written in steps.
        large = os.urandom(3 * 8 * 2**20 + 3)
        for name, data in (("empty", b""), ("binary", every_byte),
                           ("one-step", b"x" * 4096), ("step-and-one", b"y" * 4097),
                           ("ranges-and-steps", large)):
            with self.subTest(name):
                self.write(name, data)
                run = self.run_tool(name, name + ".copy")
                self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
                self.assertEqual(self.read(name + ".copy"), data)

    def test_keeps_a_program_executable_without_set_id_bits(self):
        self.write("tool.sh", b"#!/bin/sh\nexit 0\n", 0o4755)
        run = self.run_tool("tool.sh", "copy.sh")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        mode = stat.S_IMODE(os.stat(self.path("copy.sh")).st_mode)
        self.assertEqual(mode & 0o111, 0o111 & ~os.umask(os.umask(0)))
        self.assertEqual(mode & 0o7000, 0)


class FailureTest(ToolTestCase):
    def test_source_that_is_not_a_file(self):
        os.mkdir(self.path("folder"))
        for arguments in ((), ("missing", "b"), ("folder", "b"), ("", "b")):
            with self.subTest(arguments=arguments):
                self.assertRun(self.run_tool(*arguments), NOT_FOUND, 1)
        self.assertFalse(os.path.exists(self.path("b")))

    def test_destination_that_cannot_be_created(self):
        self.write("a.txt", b"contents")
        os.mkdir(self.path("folder"))
        for destination in ((), ("no/such/folder/b.txt",), ("folder",)):
            with self.subTest(destination=destination):
                run = self.run_tool("a.txt", *destination)
                self.assertRun(run, DELETED + COPING + COPY_FAILED, 3)
        self.assertTrue(os.path.isdir(self.path("folder")))
        self.assertFalse(os.path.exists(self.opened))

    def test_source_and_destination_one_file(self):
        self.write("a.txt", b"only copy")
        os.mkdir(self.path("sub"))
        os.symlink("a.txt", self.path("link.txt"))
        for source, destination in (("a.txt", "a.txt"), ("a.txt", "./a.txt"),
                                    ("a.txt", "sub/../a.txt"),
                                    ("link.txt", "a.txt"),
                                    (self.path("a.txt"), "a.txt")):
            with self.subTest(source=source, destination=destination):
                run = self.run_tool(source, destination)
                self.assertRun(run, EXISTS + NOT_DELETED, 2)
                self.assertEqual(self.read("a.txt"), b"only copy")

    def test_destination_that_links_to_the_source_is_replaced(self):
        self.write("a.txt", b"contents")
        os.symlink("a.txt", self.path("sym.txt"))
        os.link(self.path("a.txt"), self.path("hard.txt"))
        for destination in ("sym.txt", "hard.txt"):
            with self.subTest(destination=destination):
                run = self.run_tool("a.txt", destination)
                self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
                self.assertFalse(os.path.islink(self.path(destination)))
                self.assertEqual(self.read(destination), b"contents")
        self.assertEqual(self.read("a.txt"), b"contents")

    def test_unwritable_standard_output(self):
        self.write("a.txt", b"contents")
        self.write("b.txt", b"old")
        with open("/dev/full", "wb") as full:
            runs = {"full": self.run_tool("a.txt", "b.txt", stdout=full),
                    "closed": self.run_tool("a.txt", "b.txt", stdout=subprocess.DEVNULL,
                                            preexec_fn=lambda: os.close(1))}
        for name, run in runs.items():
            with self.subTest(name):
                self.assertEqual(run.returncode, 217)
                lines = run.stderr.split(b"\r\n")
                self.assertRegex(lines[0], rb"^An unhandled exception occurred at \$[0-9A-F]{16}:$")
                self.assertEqual(lines[1], b"InputOutputFailure: Disk Full")
                address = lines[0][len(b"An unhandled exception occurred at "):-1]
                self.assertEqual(lines[2], b"  " + address)
                for line in lines[3:-2]:
                    self.assertRegex(line, rb"^  \$[0-9A-F]{16}$")
                self.assertLessEqual(len(lines) - 5, 16)
                self.assertEqual(lines[-2:], [b"", b""])
                # The first line failed: the old destination is still there.
                self.assertEqual(self.read("b.txt"), b"old")


class LaunchTest(ToolTestCase):
    def test_starts_an_executable_without_waiting_for_it(self):
        marker = self.path("started")
        self.write("prog.sh", b"#!/bin/sh\n[ $# -eq 0 ] && echo $$ > '%s'\nexec sleep 300\n"
                   % marker.encode(), 0o755)
        # The started program must not hold the tool's output: reading it to
        # its end returns when the tool ends.
        run = self.run_tool("prog.sh", "copy.sh")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertTrue(wait_for(marker))
        self.assertFalse(os.path.exists(self.opened))
        os.kill(read_pid(marker), signal.SIGTERM)

    def test_hands_a_document_to_the_opener(self):
        self.write("a.txt", b"text")
        for destination, argument in (("b.txt", "./b.txt"), ("-b.txt", "./-b.txt"),
                                      (self.path("c.txt"), self.path("c.txt"))):
            with self.subTest(destination=destination):
                run = self.run_tool("a.txt", destination)
                self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
                with open(self.opened) as file:
                    self.assertEqual(file.read(), argument)

    def test_hands_an_executable_that_is_no_program_to_the_opener(self):
        self.write("notes.txt", b"just text, marked executable\n", 0o755)
        run = self.run_tool("notes.txt", "copy.txt")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        with open(self.opened) as file:
            self.assertEqual(file.read(), "./copy.txt")

    def test_refused_or_missing_opener(self):
        self.write("a.txt", b"text")
        self.write_opener("exit 3")
        run = self.run_tool("a.txt", "b.txt")
        self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
        self.assertEqual(self.read("b.txt"), b"text")
        os.remove(os.path.join(self.stubs, "xdg-open"))
        run = self.run_tool("a.txt", "c.txt", env={"PATH": self.stubs})
        self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
        self.assertEqual(self.read("c.txt"), b"text")

    def test_opener_still_running_after_the_grace_counts_as_accepted(self):
        self.write("a.txt", b"text")
        self.write_opener('echo $$ > "%s.pid"; exec sleep 300' % self.opened)
        run = self.run_tool("a.txt", "b.txt")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        os.kill(read_pid(self.opened + ".pid"), signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
