# SPDX-License-Identifier: MIT
"""SHA256SUMS beside the release files, as packaging/release.py writes it,
checked by sha256sum -c."""
import os
import subprocess
import sys
import tempfile
import unittest

FILES = os.environ["COPYLAUNCH_RELEASE_FILES"].split(os.pathsep)
RELEASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "packaging", "release.py")


def check(folder):
    return subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder,
                          capture_output=True, text=True)


class ReleaseChecksums(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        subprocess.run([sys.executable, RELEASE, self.folder] + FILES, check=True)

    def test_sha256sum_checks_every_release_file(self):
        names = sorted(os.path.basename(path) for path in FILES)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(names + ["SHA256SUMS"]))
        run = check(self.folder)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "".join("%s: OK\n" % name for name in names))

    def test_a_changed_byte_fails_the_check_for_that_file(self):
        changed = sorted(os.path.basename(path) for path in FILES)[-1]
        with open(os.path.join(self.folder, changed), "r+b") as file:
            file.seek(-1, os.SEEK_END)
            last = file.read(1)
            file.seek(-1, os.SEEK_END)
            file.write(bytes([last[0] ^ 1]))
        run = check(self.folder)
        self.assertEqual(run.returncode, 1)
        self.assertIn("%s: FAILED\n" % changed, run.stdout)
        self.assertEqual(run.stdout.count(": OK\n"), len(FILES) - 1)


if __name__ == "__main__":
    unittest.main()
