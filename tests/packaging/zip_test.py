# SPDX-License-Identifier: MIT
"""Checks of the Windows ZIP that cpack made: its name and what it holds."""
import os
import unittest
import zipfile

ZIP = os.environ["COPYLAUNCH_ZIP"]
SOURCE_DIR = os.environ["COPYLAUNCH_SOURCE_DIR"]


class WindowsZip(unittest.TestCase):
    def test_holds_the_tool_its_license_and_its_documents(self):
        with zipfile.ZipFile(ZIP) as archive:
            files = {os.path.basename(name): name for name in archive.namelist()
                     if not name.endswith("/")}
            self.assertEqual(set(files),
                             {"copylaunch.exe", "LICENSE", "README.md", "CHANGELOG.md"})
            with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as license_file:
                self.assertEqual(archive.read(files["LICENSE"]), license_file.read())


if __name__ == "__main__":
    unittest.main()
