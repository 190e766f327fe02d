# SPDX-License-Identifier: MIT
"""The POSIX black-box suite, run against a tool unpacked from a package."""
import os
import re
import subprocess
import sys

BLACKBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox")


def assert_blackbox_suite_passes(test, tool):
    """Fails the test unless the whole suite passes against the tool and
    ran at least one test."""
    environment = dict(os.environ, COPYLAUNCH=tool)
    run = subprocess.run([sys.executable, "-m", "unittest", "blackbox_posix_test"],
                         cwd=BLACKBOX, env=environment, capture_output=True,
                         text=True, timeout=600)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    ran = re.search(r"^Ran (\d+) tests? ", run.stderr, re.M)
    test.assertTrue(ran and int(ran.group(1)) > 0, run.stderr)
