# SPDX-License-Identifier: MIT
"""The README's Windows logon script, run by Wine's cmd with the built
copylaunch.exe in the Windows tests' own Wine prefix: the first logon, a
logon while a viewer still runs from the old copy, and a missing SOURCE."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from readme_blocks import block

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
from status_lines import COPING, DELETED, EXISTS, NOT_FOUND, OK, STARTING  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
EMULATOR = os.environ["COPYLAUNCH_EMULATOR"].split("|")
MARKER_NEW = os.environ["COPYLAUNCH_MARKER_NEW"]
HOLD_FILE = os.environ["COPYLAUNCH_HOLD_FILE"]
SCRIPT = block("bat", "@echo off\nrem viewer-logon.cmd: at logon, put the newest viewer in place"
               " and start it.")
# Long enough for a first run that has to make the Wine prefix.
RUN_LIMIT = 300
WAIT_LIMIT = 60
STAMP = r"[^\r\n]+ "


def windows_path(path):
    """The name Wine's drive Z: gives an absolute Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class LogonScript(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="copylaunch-logon-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.viewers = self.path("Viewer")
        os.mkdir(self.path("builds"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def logon(self, source):
        """Runs the script with its three settings pointed here; its exit
        status and its log."""
        script = SCRIPT
        for name, value in (("COPYLAUNCH", TOOL), ("SOURCE", source), ("FOLDER", self.viewers)):
            setting = re.compile(r'^set "%s=[^"\n]*"$' % name, re.M)
            self.assertEqual(len(setting.findall(script)), 1, name)
            script = setting.sub(lambda _: 'set "%s=%s"' % (name, windows_path(value)), script)
        with open(self.path("viewer-logon.cmd"), "wb") as file:
            file.write(script.replace("\n", "\r\n").encode())
        run = subprocess.run(EMULATOR + ["cmd", "/c", windows_path(self.path("viewer-logon.cmd"))],
                             cwd=self.folder, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=RUN_LIMIT)
        with open(os.path.join(self.viewers, "logon.log"), "rb") as log:
            return run.returncode, log.read().decode()

    def assertStarted(self):
        marker = os.path.join(self.viewers, "viewer.exe.marker")
        deadline = time.monotonic() + WAIT_LIMIT
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(marker), "the viewer did not start")
        with open(marker) as file:
            self.assertEqual(file.read().split("\n", 1)[0], "new")

    def test_first_logon_deploys_and_starts_the_viewer(self):
        shutil.copy(MARKER_NEW, self.path("builds/viewer.exe"))
        code, log = self.logon(self.path("builds/viewer.exe"))
        self.assertEqual(code, 0, log)
        self.assertRegex(log, "^" + re.escape((DELETED + COPING + STARTING + OK).decode()) +
                         STAMP + "viewer started\r\n$")
        self.assertStarted()

    def test_a_viewer_still_running_is_ended_before_its_copy_is_replaced(self):
        shutil.copy(MARKER_NEW, self.path("builds/viewer.exe"))
        os.mkdir(self.viewers)
        running = os.path.join(self.viewers, "viewer.exe")
        shutil.copy(HOLD_FILE, running)
        with open(self.path("held.txt"), "wb") as file:
            file.write(b"held")
        # Without the taskkill this run ends with exit status 2 after 10 s.
        viewer = subprocess.Popen(
            EMULATOR + [windows_path(running), "write", windows_path(self.path("held.txt")),
                        "stdin"],
            cwd=self.folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(viewer.wait, RUN_LIMIT)
        self.addCleanup(viewer.stdout.close)
        self.addCleanup(viewer.stdin.close)
        self.assertEqual(viewer.stdout.readline(), b"held\r\n")

        code, log = self.logon(self.path("builds/viewer.exe"))

        self.assertEqual(code, 0, log)
        self.assertRegex(log, "^" + re.escape((EXISTS + DELETED + COPING + STARTING + OK).decode())
                         + STAMP + "viewer started\r\n$")
        # Its input is still open: the script ended it.
        viewer.wait(RUN_LIMIT)
        self.assertStarted()

    def test_a_missing_source_is_logged_with_the_step_and_its_exit_status(self):
        code, log = self.logon(self.path("builds/missing.exe"))
        self.assertEqual(code, 1, log)
        self.assertRegex(log, "^" + re.escape(NOT_FOUND.decode()) + STAMP +
                         re.escape("copylaunch exit status 1: SOURCE not found: nothing was deleted")
                         + "\r\n$")
        self.assertEqual(os.listdir(self.viewers), ["logon.log"])


if __name__ == "__main__":
    unittest.main()
