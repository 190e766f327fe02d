# SPDX-License-Identifier: MIT
"""The progress line a person sees when standard error is a terminal: the
real binary with standard error on a pseudo-terminal and standard output on
a pipe. A copy that takes seconds (its source on a FUSE file system of the
project's own, helpers/stale_fs.py, that reads it at 4 MiB/s) draws its line
in place and erases it before the next status line; a clearing that retries
draws what refuses it and the attempt. Standard output keeps its lines, and
nothing of the progress is written where standard error is a pipe. The copy
needs root, /dev/fuse and Python's fusepy module, as the stale share's suite.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import termios
import time
import tty
import unittest

from status_lines import COPING, DELETED, EXISTS, NOT_DELETED, OK, STARTING

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import ServedFolderCase  # noqa: E402
from stale_fs import StaleMount  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
WIDTH = 79
# 4 s at the file system's rate: the direct writes land 8 buffers of 2 MiB
# at a time.
SOURCE_LENGTH = 64 << 20
COPY_DRAWING = re.compile(
    rb"\r  \d+\.\d (B|KiB|MiB) of 64\.0 MiB  \d+%  [\d.]+ (B|KiB|MiB)/s  (\d+:\d\d|-:--) left *")
ERASING = re.compile(rb"\r {1,%d}\r" % WIDTH)


def fitted(cause, count):
    """The cause cut short, so that it fits the width with its count."""
    line = cause.encode()
    if len(line) + len(count) > WIDTH:
        line = line[:WIDTH - len(count) - 3] + b"..."
    return line + count.encode()


def with_stubs(folder):
    """An environment whose openers are stubs that accept everything."""
    stubs = os.path.join(folder, "stubs")
    os.makedirs(stubs, exist_ok=True)
    for opener in ("gio", "xdg-open"):
        path = os.path.join(stubs, opener)
        with open(path, "w") as file:
            file.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o755)
    return dict(os.environ, PATH=stubs + ":/usr/bin:/bin")


def run_on_terminal(command, cwd, env):
    """Runs with standard error on a new pseudo-terminal, which passes bytes
    on unchanged, and standard output on a pipe: (exit code, stdout, the
    bytes the terminal got)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    modes = termios.tcgetattr(slave)
    modes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, modes)
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            if process.poll() is not None:
                break
            continue
        try:
            part = os.read(master, 4096)
        except OSError:  # every end of the terminal is closed
            break
        if not part:
            break
        shown += part
    os.close(master)
    stdout = process.stdout.read()
    process.stdout.close()
    return process.wait(timeout=30), stdout, shown


class SlowCopy(ServedFolderCase):
    PREFIX = "copylaunch-progress-"

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.server, "big.bin"), "wb") as file:
            file.write(os.urandom(SOURCE_LENGTH))
        self.share = os.path.join(self.folder, "share")
        mount = StaleMount(self.interpreter, self.server, self.share, [], slow=["big.bin"])
        self.addCleanup(mount.unmount)
        self.source = os.path.join(self.share, "big.bin")
        self.destination = os.path.join(self.folder, "copy.bin")
        with open(self.destination, "wb") as file:
            file.write(b"the old copy\n")
        self.env = with_stubs(self.folder)

    def test_the_line_is_drawn_in_place_then_erased_before_the_next_line(self):
        code, stdout, shown = run_on_terminal([TOOL, self.source, self.destination],
                                              self.folder, self.env)

        self.assertEqual(stdout, EXISTS + DELETED + COPING + STARTING + OK)
        self.assertEqual(code, 0)
        drawings = COPY_DRAWING.findall(shown)
        self.assertGreaterEqual(len(drawings), 1, shown)
        # Nothing but drawings, and one erasing at the end: the screen keeps
        # the status lines alone.
        self.assertRegex(shown, re.compile(b"\\A(" + COPY_DRAWING.pattern + b")+"
                                           + ERASING.pattern + b"\\Z"))
        self.assertTrue(all(len(drawing) <= WIDTH + 1
                            for drawing in re.findall(rb"\r[^\r]*", shown)))
        with open(self.destination, "rb") as copy, open(
                os.path.join(self.server, "big.bin"), "rb") as source:
            self.assertEqual(copy.read(), source.read())

    def test_nothing_of_it_on_a_pipe(self):
        run = subprocess.run([TOOL, self.source, self.destination], cwd=self.folder,
                             env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

        self.assertEqual(run.stdout, EXISTS + DELETED + COPING + STARTING + OK)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)


@unittest.skipIf(os.geteuid() != 0 or shutil.which("setpriv") is None,
                 "needs root and setpriv to run the tool as another user")
class RetriedClearing(unittest.TestCase):
    """The tool as nobody, onto a DEST in root's folder that nobody may not
    write in: each attempt is refused, 100 of them, 100 ms apart."""

    def test_the_attempts_and_what_refuses_them_then_the_whole_cause(self):
        folder = os.path.realpath(
            subprocess.check_output(["mktemp", "-d", "/tmp/copylaunch-progress-XXXXXX"]
                                    ).decode().strip())
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        source = os.path.join(folder, "new.bin")
        destination = os.path.join(folder, "app.bin")
        for path, text in ((source, b"new\n"), (destination, b"old\n")):
            with open(path, "wb") as file:
                file.write(text)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   TOOL, source, destination]

        code, stdout, shown = run_on_terminal(command, folder, with_stubs(folder))

        self.assertEqual(stdout, EXISTS + NOT_DELETED)
        self.assertEqual(code, 2)
        # The cause after the failure, whole, once the line is erased.
        ending = re.search(ERASING.pattern + rb"(copylaunch: [^\r]*) \(100 attempts in 9\.9 s\)"
                           rb"\r\n\Z", shown)
        self.assertIsNotNone(ending, shown[-400:])
        cause = ending.group(1).decode()
        self.assertTrue(cause.startswith("copylaunch: cannot replace %s: " % destination), cause)
        # Before it, the same cause and each attempt, all but the last.
        self.assertEqual(shown[:ending.start()],
                         b"".join(b"\r" + fitted(cause, " (attempt %d of 100)" % attempt)
                                  for attempt in range(1, 100)))
        with open(destination, "rb") as file:
            self.assertEqual(file.read(), b"old\n")


if __name__ == "__main__":
    unittest.main()
