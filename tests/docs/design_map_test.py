# SPDX-License-Identifier: MIT
"""Checks that every path docs/design.md names is one the checkout holds."""
import glob
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAP = os.path.join(ROOT, "docs", "design.md")
# A quoted token that looks like a path of the tree: a folder, a slash, more.
QUOTED = re.compile(r"`([A-Za-z0-9_.*/-]+/[A-Za-z0-9_.*/-]*)`")
# Folders the map names by their tail, as `linux/copy.cpp` for the Linux
# platform's files.
TAILS = ("", "src/", "src/platform/")
# Where the install puts things, not paths of the tree.
INSTALLED = {"share/doc/copylaunch"}


def found(path):
    for tail in TAILS:
        if glob.glob(os.path.join(ROOT, tail, path)):
            return True
    return False


class DesignMap(unittest.TestCase):
    def test_every_path_it_names_exists(self):
        with open(MAP, encoding="utf-8") as file:
            text = file.read()
        named = sorted({path for path in QUOTED.findall(text)
                        if not path.startswith("/") and "<" not in path
                        and path not in INSTALLED})
        self.assertGreater(len(named), 0)
        self.assertEqual([path for path in named if not found(path)], [])


if __name__ == "__main__":
    unittest.main()
