# SPDX-License-Identifier: MIT
"""The real binary in one folder written from two machines: two mounts of one
server folder through a FUSE file system of the project's own
(helpers/stale_fs.py, naming no stale file, so a plain passthrough). Each
mount has inodes of its own, so a lock taken through one is not seen through
the other, as between two hosts on a share whose locks are local to each
client.

While the first machine's run writes a large copy, the second machine's run
onto the same DEST meets the first's hidden file with no lock it can see; it
leaves the file be, and the first run still ends with exit 0 and a whole
DEST. Needs root, /dev/fuse and Python's fusepy module (Debian's
python3-fusepy, for /usr/bin/python3); without them the suite is skipped,
and on CI a missing module fails it.
"""
import fcntl
import os
import subprocess
import sys
import time
import unittest

from large_files import MIB, sha256_of, write_patterned
from status_lines import COPING, DELETED, OK, STARTING

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import ServedFolderCase  # noqa: E402
from stale_fs import StaleMount  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
HIDDEN_PREFIX = ".copylaunch-"


class TwoMachines(ServedFolderCase):
    PREFIX = "copylaunch-shared-"

    def setUp(self):
        super().setUp()
        self.stubs = os.path.join(self.folder, "stubs")
        os.mkdir(self.stubs)
        for opener in ("gio", "xdg-open"):
            path = os.path.join(self.stubs, opener)
            with open(path, "w") as file:
                file.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, 0o755)
        self.machines = []
        for name in ("a", "b"):
            mount = StaleMount(self.interpreter, self.server, os.path.join(self.folder, name), [])
            self.addCleanup(mount.unmount)
            self.machines.append(mount.mountpoint)
        # As two machines: a lock taken through one mount is not seen through
        # the other.
        probe = os.path.join(self.server, "lock-probe")
        open(probe, "wb").close()
        with open(os.path.join(self.machines[0], "lock-probe"), "rb") as first, \
                open(os.path.join(self.machines[1], "lock-probe"), "rb") as second:
            fcntl.flock(first, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(second, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.remove(probe)

    def start_tool(self, source, destination):
        return subprocess.Popen([TOOL, source, destination], cwd=self.folder,
                                env=dict(os.environ, PATH=self.stubs + ":/usr/bin:/bin"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def hidden_on_the_server(self):
        return [name for name in os.listdir(self.server) if name.startswith(HIDDEN_PREFIX)]

    def test_a_run_on_one_machine_leaves_anothers_live_copy_be(self):
        large = os.path.join(self.folder, "large.bin")
        write_patterned(large, 256 * MIB)
        small = b"the other machine's build\n" * 160
        with open(os.path.join(self.folder, "small.bin"), "wb") as file:
            file.write(small)
        first = self.start_tool(large, os.path.join(self.machines[0], "app.bin"))
        deadline = time.monotonic() + 60
        while not self.hidden_on_the_server() and first.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the first run wrote no hidden file")
            time.sleep(0.005)
        live = self.hidden_on_the_server()

        second = self.start_tool("small.bin", os.path.join(self.machines[1], "app.bin"))
        second_output, second_errors = second.communicate(timeout=120)
        still_writing = first.poll() is None
        first_output, first_errors = first.communicate(timeout=300)

        if not still_writing:
            self.skipTest("the first copy ended before the second run did")
        self.assertEqual(len(live), 1)
        self.assertEqual((second_output, second_errors, second.returncode),
                         (DELETED + COPING + STARTING + OK, b"", 0))
        self.assertEqual((first_output, first_errors, first.returncode),
                         (DELETED + COPING + STARTING + OK, b"", 0))
        # The first run renamed last, so DEST is its whole copy.
        self.assertEqual(sha256_of(os.path.join(self.server, "app.bin")), sha256_of(large))
        self.assertEqual(self.hidden_on_the_server(), [])


if __name__ == "__main__":
    unittest.main()
