# SPDX-License-Identifier: MIT
"""The README's crontab line, run as cron runs it (sh, cron's PATH, the
user's HOME) with the built tool: a first run, a second one while the first
viewer still runs, and a missing SOURCE, whose exit status goes to logger."""
import os
import signal
import subprocess
import tempfile
import unittest

from readme_blocks import block
from viewer_program import running, started_viewer, wait_until, write_viewer

TOOL = os.environ["COPYLAUNCH"]
LINE = block("sh", "0 6 * * * ").rstrip("\n")
SOURCE = "/mnt/builds/latest/viewer"
# Records its arguments in place of the system log.
LOGGER = '#!/bin/sh\necho "$*" >> "$HOME/logged"\n'


class CronLine(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="copylaunch-cron-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.home = os.path.join(self.folder, "home")
        self.dest = os.path.join(self.home, ".local/bin/viewer")
        os.makedirs(os.path.dirname(self.dest))
        self.programs = os.path.join(self.folder, "programs")
        os.mkdir(self.programs)
        os.symlink(TOOL, os.path.join(self.programs, "copylaunch"))
        with open(os.path.join(self.programs, "logger"), "w") as file:
            file.write(LOGGER)
        os.chmod(os.path.join(self.programs, "logger"), 0o755)
        self.started = []
        self.addCleanup(self.stop_viewers)

    def stop_viewers(self):
        for pid in self.started:
            if running(pid):
                os.kill(pid, signal.SIGKILL)

    def run_line(self, source):
        # The five time fields go; cron hands the rest to sh.
        command = LINE.split(None, 5)[5]
        self.assertIn(SOURCE, command)
        return subprocess.run(
            ["/bin/sh", "-c", command.replace(SOURCE, source)],
            env={"HOME": self.home, "LOGNAME": "viewer", "SHELL": "/bin/sh",
                 "PATH": self.programs + ":/usr/bin:/bin"},
            cwd=self.home, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def viewer_started(self, after=None):
        pid = started_viewer(self.dest, after)
        self.assertIsNotNone(pid, "the viewer did not start")
        self.started.append(pid)
        return pid

    def test_each_run_replaces_the_running_viewer_and_a_failure_is_logged(self):
        source = os.path.join(self.folder, "builds/viewer")
        write_viewer(source)
        # Cron mails whatever a line prints: a run that works prints nothing.
        for run in range(2):
            with self.subTest(run=run):
                first = self.started[-1] if self.started else None
                done = self.run_line(source)
                self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", b"", 0))
                self.viewer_started(after=first)
                if first is not None:
                    self.assertTrue(wait_until(lambda: not running(first)),
                                    "the first viewer still runs")
        self.assertFalse(os.path.exists(os.path.join(self.home, "logged")))

        done = self.run_line(os.path.join(self.folder, "builds/missing"))
        self.assertEqual((done.stdout, done.returncode), (b"", 0))
        with open(os.path.join(self.home, "logged")) as logged:
            self.assertEqual(logged.read(), "-t viewer copylaunch exit status 1\n")
        # The viewer was stopped before the copy was tried.
        self.assertTrue(wait_until(lambda: not running(self.started[-1])))


if __name__ == "__main__":
    unittest.main()
