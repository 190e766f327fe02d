# SPDX-License-Identifier: MIT
"""Checks of a tool unpacked from a package: it is the build, stripped, and
the POSIX black-box suite passes against it."""
import os
import re
import subprocess
import sys
import tempfile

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


def readelf(*arguments):
    return subprocess.run(["readelf", *arguments], capture_output=True, text=True,
                          check=True).stdout


def assert_tool_is_the_build_stripped(test, built, packed, strip):
    """Fails the test unless the packed tool is the built one stripped by the
    strip the packaging uses, static, with no symbols or debug sections."""
    with tempfile.TemporaryDirectory() as folder:
        stripped = os.path.join(folder, "copylaunch")
        subprocess.run([strip, "-o", stripped, built], check=True)
        with open(stripped, "rb") as ours, open(packed, "rb") as theirs:
            test.assertTrue(ours.read() == theirs.read(),
                            "the package's tool is not the build's, stripped")
    sections = readelf("-S", "-W", packed)
    test.assertNotIn(".symtab", sections)
    test.assertNotIn(".debug_", sections)
    test.assertNotIn("INTERP", readelf("-l", "-W", packed))
    test.assertNotIn("NEEDED", readelf("-d", "-W", packed))
