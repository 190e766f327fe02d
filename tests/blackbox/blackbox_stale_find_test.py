# SPDX-License-Identifier: MIT
"""The real binary onto a share whose client still finds a DEST that another
machine removed: a FUSE file system of the project's own
(helpers/stale_fs.py) answers the lookup of DEST with the file it was, while
the file is gone from the folder behind it and each unlink answers ENOENT.

Such a DEST is ready to be replaced: the run clears it at its first attempt,
deleting nothing, then copies and renames its copy onto the name as over any
old file. Needs root, /dev/fuse and
Python's fusepy module (Debian's python3-fusepy, for /usr/bin/python3);
without them the suite is skipped, and on CI a missing module fails it.
"""
import os
import subprocess
import sys
import unittest

from status_lines import COPING, DELETED, EXISTS, OK, STARTING

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import ServedFolderCase  # noqa: E402
from stale_fs import StaleMount  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
HIDDEN_PREFIX = ".copylaunch-"


class StaleFind(ServedFolderCase):
    PREFIX = "copylaunch-stale-"

    def setUp(self):
        super().setUp()
        self.share = os.path.join(self.folder, "share")

    def mount(self, stale):
        mount = StaleMount(self.interpreter, self.server, self.share, stale)
        self.addCleanup(mount.unmount)
        return mount

    def run_tool(self, source, destination):
        stubs = os.path.join(self.folder, "stubs")
        os.makedirs(stubs, exist_ok=True)
        self.opened = os.path.join(self.folder, "opened")
        for opener in ("gio", "xdg-open"):
            path = os.path.join(stubs, opener)
            with open(path, "w") as file:
                file.write('#!/bin/sh\nprintf "%%s\\n" "$*" > "%s"\nexit 0\n' % self.opened)
            os.chmod(path, 0o755)
        return subprocess.run([TOOL, source, destination], cwd=self.folder,
                              env=dict(os.environ, PATH=stubs + ":/usr/bin:/bin"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_a_dest_gone_behind_the_cache_is_cleared_at_the_first_attempt(self):
        source = b"the new program\n" * 4096
        with open(os.path.join(self.folder, "new.bin"), "wb") as file:
            file.write(source)
        with open(os.path.join(self.server, "app.bin"), "wb") as file:
            file.write(b"the old program, removed by another machine\n")
        mount = self.mount(["app.bin"])
        destination = os.path.join(self.share, "app.bin")
        self.assertTrue(os.path.isfile(destination), "the share no longer finds DEST")
        self.assertFalse(os.path.exists(os.path.join(self.server, "app.bin")))

        run = self.run_tool("new.bin", destination)

        self.assertEqual(run.stdout, EXISTS + DELETED + COPING + STARTING + OK)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(mount.unlinked(), [], "the old DEST is replaced, never deleted")
        with open(os.path.join(self.server, "app.bin"), "rb") as file:
            self.assertEqual(file.read(), source)
        with open(self.opened) as file:
            self.assertIn("app.bin", file.read())
        self.assertEqual([name for name in os.listdir(self.server)
                          if name.startswith(HIDDEN_PREFIX)], [])


if __name__ == "__main__":
    unittest.main()
