# SPDX-License-Identifier: MIT
"""What the suites that mount a FUSE file system of the project's own share:
a Python that has the fusepy module, why a mount cannot be made here, and a
test case over a folder of its own that holds the served folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest


def interpreter_with_fuse():
    """A Python here that has the fusepy module, or None."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import fusepy"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


def why_not_here(interpreter):
    """None where a FUSE mount can be made, else the reason it cannot; on CI a
    missing module is an error, since scripts/install-deps.sh installs it."""
    if os.geteuid() != 0:
        return "needs root to mount a FUSE file system"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if interpreter is None:
        reason = "no python3 here has the fusepy module (Debian's python3-fusepy)"
        if os.environ.get("CI"):
            raise RuntimeError(reason + "; scripts/install-deps.sh installs it")
        return reason
    return None


class ServedFolderCase(unittest.TestCase):
    """Each test in a new folder (named with PREFIX) holding an empty
    "server", the folder a mount serves; skipped where no mount can be made."""

    PREFIX = "copylaunch-fuse-"

    @classmethod
    def setUpClass(cls):
        cls.interpreter = interpreter_with_fuse()
        cls.skip_reason = why_not_here(cls.interpreter)

    def setUp(self):
        if self.skip_reason:
            self.skipTest(self.skip_reason)
        self.folder = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.server = os.path.join(self.folder, "server")
        os.mkdir(self.server)
