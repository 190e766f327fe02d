# SPDX-License-Identifier: MIT
"""What the suites that mount a FUSE file system of the project's own share:
a Python that has the fusepy module, and why a mount cannot be made here."""
import os
import subprocess
import sys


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
