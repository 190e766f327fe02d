# SPDX-License-Identifier: MIT
"""Black-box test of ./run.sh on a copy of the project, called from elsewhere.

The copy has never been built: the first call builds it, a changed source is
built again before the tool runs, and a build that fails ends with the
script's own exit status and runs nothing.
"""
import os
import shutil
import subprocess
import unittest

from folder_case import FolderTestCase, wait_for
from status_lines import COPING, DELETED, EXISTS, OK, STARTING

PROJECT = os.environ["COPYLAUNCH_SOURCE_DIR"]
BUILD_FAILED = 100

# Writes a marker next to itself when started.
PROGRAM = b"#!/bin/sh\necho started > \"$0.marker\"\n"


class RunScriptTest(FolderTestCase):
    def setUp(self):
        super().setUp()
        self.project = self.path("project")
        shutil.copytree(PROJECT, self.project, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "results", "__pycache__"))
        self.elsewhere = self.path("elsewhere")
        os.mkdir(self.elsewhere)
        self.write("elsewhere/program.sh", PROGRAM, 0o755)

    def run_script(self):
        """./run.sh by a relative path from a folder outside the project."""
        marker = self.path("elsewhere/started.marker")
        if os.path.exists(marker):
            os.remove(marker)
        return subprocess.run(["../project/run.sh", "program.sh", "started"],
                              cwd=self.elsewhere, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)

    def change(self, name, old, new):
        path = os.path.join(self.project, name)
        with open(path) as file:
            text = file.read()
        self.assertIn(old, text)
        with open(path, "w") as file:
            file.write(text.replace(old, new))

    def test_builds_rebuilds_and_reports_a_failed_build(self):
        run = self.run_script()
        self.assertEqual(run.stdout, DELETED + COPING + STARTING + OK, run.stderr.decode())
        self.assertEqual(run.returncode, 0)
        self.assertTrue(wait_for(self.path("elsewhere/started.marker")))

        # Built again, and the new build is what runs.
        self.change("src/run/fixed_texts.h", 'SuccessLine = "OK."', 'SuccessLine = "Rebuilt."')
        run = self.run_script()
        self.assertEqual(run.stdout, EXISTS + DELETED + COPING + STARTING + b"Rebuilt.\r\n",
                         run.stderr.decode())
        self.assertEqual(run.returncode, 0)
        self.assertTrue(wait_for(self.path("elsewhere/started.marker")))

        self.change("src/entry/main.cpp", "// SPDX-License-Identifier: MIT\n",
                    "// SPDX-License-Identifier: MIT\n#error this build fails\n")
        run = self.run_script()
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.returncode, BUILD_FAILED)
        self.assertIn(b"this build fails", run.stderr)
        self.assertTrue(run.stderr.endswith(
            b"run.sh: building copylaunch failed; copylaunch was not run (exit status 100)\n"))
        self.assertFalse(os.path.exists(self.path("elsewhere/started.marker")))


if __name__ == "__main__":
    unittest.main()
