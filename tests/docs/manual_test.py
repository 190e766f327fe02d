# SPDX-License-Identifier: MIT
"""Checks of the manual page as the build puts it in the packages."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

MANUAL = os.environ["COPYLAUNCH_MANUAL"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
TOOL = os.environ["COPYLAUNCH"]

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "blackbox"))
import status_lines  # noqa: E402
from status_lines import COPING, DELETED, NOT_FOUND, OK, STARTING  # noqa: E402

# A table row of the page: .It Li "text" Ta ..., or .It Li text.\& Ta ...
ROW = re.compile(r'^\.It Li (?:"([^"]+)"|(\S+?)(?:\\&)?) Ta ', re.M)


def page():
    with open(MANUAL, encoding="utf-8") as file:
        return file.read()


class ManualPage(unittest.TestCase):
    def test_mandoc_finds_nothing_at_warning_level_or_above(self):
        lint = subprocess.run(["mandoc", "-Tlint", "-Wwarning", MANUAL],
                              capture_output=True, text=True)
        self.assertEqual(lint.stdout + lint.stderr, "")
        self.assertEqual(lint.returncode, 0)

    def test_status_lines_are_the_tool_s_own(self):
        tool_lines = {value[:-2].decode() for name, value in vars(status_lines).items()
                      if isinstance(value, bytes) and value.endswith(b"\r\n")}
        rows = [quoted or bare for quoted, bare in ROW.findall(page())]
        # OK. is both a progress line and a final line.
        self.assertEqual(set(rows), tool_lines)
        self.assertEqual(len(rows), len(tool_lines) + 1)

    def test_every_exit_status_is_told(self):
        section = page().split(".Sh EXIT STATUS\n")[1].split("\n.Sh ")[0]
        told = re.findall(r"^\.It (\d+)$", section, re.M)
        self.assertEqual(told, ["0", "1", "2", "3", "4", "217", "203"])

    def test_the_example_script_runs_on_a_fresh_account(self):
        # It makes the folder it deploys into, and leaves the status lines on
        # standard output, so a failed step shows.
        section = page().split(".Sh EXAMPLES\n")[1]
        script = section.split(".Bd -literal -offset indent\n")[1].split("\n.Ed\n")[0]
        self.assertTrue(script.startswith("#!/bin/sh\n"))
        with tempfile.TemporaryDirectory() as folder:
            programs = os.path.join(folder, "programs")
            os.mkdir(programs)
            os.symlink(TOOL, os.path.join(programs, "copylaunch"))
            program = os.path.join(folder, "viewer")
            with open(program, "w") as file:
                file.write("#!/bin/sh\nexit 0\n")
            os.chmod(program, 0o755)
            missing = "/mnt/builds/latest/viewer"
            self.assertIn(missing, script)
            for name, source, stdout, stderr, code in (
                    ("source missing", os.path.join(folder, "missing"), NOT_FOUND,
                     b"copylaunch: cannot find %s: No such file or directory\r\n"
                     b"viewer not started: copylaunch exit status 1\n"
                     % os.fsencode(os.path.join(folder, "missing")), 1),
                    ("deployed", program, DELETED + COPING + STARTING + OK, b"", 0)):
                with self.subTest(name):
                    home = os.path.join(folder, name)
                    os.mkdir(home)
                    run = subprocess.run(
                        ["/bin/sh", "-c", script.replace(missing, source)],
                        env={"HOME": home, "PATH": programs + ":/usr/bin:/bin"},
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertEqual(run.stdout, stdout)
                    self.assertEqual(run.stderr, stderr)
                    self.assertEqual(run.returncode, code)
                    deployed = os.path.join(home, ".local/bin/viewer")
                    self.assertEqual(os.path.exists(deployed), code == 0)

    def test_carries_the_project_version(self):
        self.assertRegex(page(), r"(?m)^\.Os copylaunch %s$" % re.escape(VERSION))

    def test_head_and_foot_name_the_tool_and_its_version(self):
        # As man shows it (groff's mdoc, which would head it "BSD General
        # Commands Manual"), and as mandoc renders it, also for Windows.
        named = ["copylaunch", VERSION]
        environment = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="")
        for renderer in (["man", "-l", MANUAL], ["mandoc", "-Tascii", MANUAL]):
            with self.subTest(renderer[0]):
                shown = subprocess.run(renderer, capture_output=True, text=True,
                                       env=environment, check=True).stdout
                lines = [line.split() for line in shown.splitlines() if line.strip()]
                if renderer[0] == "man":
                    self.assertEqual(lines[0], ["COPYLAUNCH(1)"] + named + ["COPYLAUNCH(1)"])
                self.assertEqual(lines[-1][:2], named)
                self.assertEqual(lines[-1][-2:], named)
                self.assertNotIn("BSD", shown)


if __name__ == "__main__":
    unittest.main()
