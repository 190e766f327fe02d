# SPDX-License-Identifier: MIT
"""A test case that works in a temporary folder of its own."""
import os
import tempfile
import time
import unittest


def read_or_none(path):
    """The file's bytes, or None where there is none."""
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


def read_lines_written(path, seconds=10.0):
    """The lines of a file another process is writing, once its last line is
    whole (it ends in a line feed); None when that takes longer."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path) as file:
                text = file.read()
        except FileNotFoundError:
            text = ""
        if text.endswith("\n"):
            return text.splitlines()
        time.sleep(0.02)
    return None


def wait_for(path, seconds=10.0):
    """True once the path exists, False when the seconds have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


class FolderTestCase(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as file:
            file.write(data)
        os.chmod(self.path(name), mode)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()
