# SPDX-License-Identifier: MIT
"""Checks of the Windows ZIP that cpack made: its name and what it holds."""
import os
import unittest
import zipfile

ZIP = os.environ["COPYLAUNCH_ZIP"]
SOURCE_DIR = os.environ["COPYLAUNCH_SOURCE_DIR"]
# The manual page rendered for Windows, as the build made it.
MANUAL = os.environ["COPYLAUNCH_WINDOWS_MANUAL"]


class WindowsZip(unittest.TestCase):
    def test_holds_the_tool_its_manual_its_license_and_its_documents(self):
        with zipfile.ZipFile(ZIP) as archive:
            files = {os.path.basename(name): name for name in archive.namelist()
                     if not name.endswith("/")}
            self.assertEqual(set(files),
                             {"copylaunch.exe", "copylaunch.html", "LICENSE", "README.md",
                              "CHANGELOG.md"})
            # The manual beside the .exe, in the one folder the ZIP holds.
            self.assertEqual(os.path.dirname(files["copylaunch.html"]),
                             os.path.dirname(files["copylaunch.exe"]))
            for name, path in (("LICENSE", os.path.join(SOURCE_DIR, "LICENSE")),
                               ("copylaunch.html", MANUAL)):
                with open(path, "rb") as original:
                    self.assertEqual(archive.read(files[name]), original.read(), name)


if __name__ == "__main__":
    unittest.main()
