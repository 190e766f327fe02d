"""Black-box tests of the built tool on real files."""
import os
import subprocess
import tempfile
import unittest

TOOL = os.environ["COPYLAUNCH"]


class SmokeTest(unittest.TestCase):
    def test_missing_source(self):
        with tempfile.TemporaryDirectory() as folder:
            run = subprocess.run([TOOL, "nothing", "dst"], cwd=folder, capture_output=True)
            self.assertEqual(run.stdout, b"The specified source file is not found.\r\n")
            self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
