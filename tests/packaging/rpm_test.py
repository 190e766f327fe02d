# SPDX-License-Identifier: MIT
"""The RPM package, unpacked into a throwaway root as rpm would install it.

Checks its header fields and files, and runs the black-box suite against the
tool from that root.
"""
import datetime
import gzip
import os
import re
import subprocess
import tempfile
import unittest

from packaged_suite import assert_blackbox_suite_passes, assert_tool_is_the_build_stripped

RPM = os.environ["COPYLAUNCH_RPM"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
BUILT = os.environ["COPYLAUNCH"]
# The strip program CPack runs, which is the toolchain's own.
STRIP = os.environ["COPYLAUNCH_STRIP"]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

TOOL = "usr/bin/copylaunch"
MANUAL = "usr/share/man/man1/copylaunch.1.gz"
LICENSE = "usr/share/licenses/copylaunch/LICENSE"
CHANGELOG = "usr/share/doc/copylaunch/CHANGELOG.md"


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def query(form):
    return output("rpm", "-qp", "--qf", form, RPM)


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = tempfile.TemporaryDirectory()
        cls.addClassCleanup(root.cleanup)
        cls.root = root.name
        with open(RPM, "rb") as package:
            payload = subprocess.run(["rpm2cpio"], stdin=package, capture_output=True,
                                     check=True).stdout
        subprocess.run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"],
                       input=payload, cwd=cls.root, check=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def test_file_name_and_header_fields(self):
        self.assertEqual(os.path.basename(RPM), "copylaunch-%s-1.x86_64.rpm" % VERSION)
        info = output("rpm", "-qip", RPM)
        field = dict(re.findall(r"^(\w[\w ]*?)\s*: (.*)$", info, re.M))
        self.assertEqual(field["Name"], "copylaunch")
        self.assertEqual(field["Version"], VERSION)
        self.assertEqual(field["Release"], "1")
        self.assertEqual(field["Architecture"], "x86_64")
        self.assertEqual(field["License"], "MIT")
        self.assertEqual(field["Summary"], "Put a fresh copy of a file in place and open it")
        self.assertRegex(field["Packager"], r"^The copylaunch authors <[^@>]+@copylaunch\.[a-z]+>$")
        self.assertNotIn("Relocations", field)
        description = info.split("Description :\n", 1)[1].splitlines()
        self.assertTrue(description[0].startswith("copylaunch SOURCE DEST checks"))
        self.assertGreaterEqual(len(description), 3)
        self.assertEqual(output("rpm", "-qp", "--recommends", RPM).split(),
                         ["glib2", "xdg-utils"])
        # Linked statically: nothing but rpm's own features is required.
        required = output("rpm", "-qp", "--requires", RPM).splitlines()
        self.assertEqual([name for name in required if not name.startswith("rpmlib(")], [])

    def test_files_are_exactly_the_tool_and_its_documents(self):
        found = set()
        for folder, _, names in os.walk(self.root):
            found.update(os.path.relpath(os.path.join(folder, name), self.root)
                         for name in names)
        self.assertEqual(found, {TOOL, MANUAL, LICENSE, CHANGELOG})
        # rpm marks the license %license and the rest of the documents %doc.
        flags = dict(line.rsplit(" ", 1) for line in
                     query("[%{FILENAMES} %{FILEFLAGS:fflags}\n]").splitlines())
        self.assertEqual(flags["/" + LICENSE], "l")
        self.assertEqual(flags["/" + CHANGELOG], "d")
        self.assertEqual(flags["/" + MANUAL], "d")
        self.assertEqual(flags["/" + TOOL], "")

    def test_tool_is_the_native_build_static_and_stripped(self):
        assert_tool_is_the_build_stripped(self, BUILT, self.path(TOOL), STRIP)
        self.assertEqual(os.stat(self.path(TOOL)).st_mode & 0o777, 0o755)

    def test_documents_are_the_sources_and_the_changelog_the_releases(self):
        for packed, source in ((LICENSE, "LICENSE"), (CHANGELOG, "CHANGELOG.md")):
            with open(self.path(packed), "rb") as file, \
                    open(os.path.join(SOURCE_DIR, source), "rb") as original:
                self.assertEqual(file.read(), original.read(), packed)
        with gzip.open(self.path(MANUAL), "rt", encoding="utf-8") as page:
            self.assertRegex(page.read(), r"(?m)^\.Os copylaunch %s$" % re.escape(VERSION))
        # The header's newest changelog entry is this version's CHANGELOG.md
        # section: its date and its first change, without the backquotes.
        with open(os.path.join(SOURCE_DIR, "CHANGELOG.md"), encoding="utf-8") as file:
            section = re.search(r"^## \[%s\] - (\d{4}-\d{2}-\d{2})\n(.*?)(?=^## |\Z)"
                                % re.escape(VERSION), file.read(), re.M | re.S)
        self.assertIsNotNone(section, "CHANGELOG.md has no section for " + VERSION)
        first_change = re.search(r"^- (.+)$", section.group(2), re.M).group(1)
        self.assertEqual(query("%{CHANGELOGNAME}"),
                         "The copylaunch authors <maintainers@copylaunch.org> - %s-1" % VERSION)
        month, day = query("%{CHANGELOGTIME:date}").split()[1:3]
        released = datetime.date.fromisoformat(section.group(1))
        self.assertEqual((month, int(day)), (released.strftime("%b"), released.day))
        self.assertIn(first_change.replace("`", ""),
                      " ".join(query("%{CHANGELOGTEXT}").replace("\n", " ").split()))

    def test_blackbox_suite_passes_against_the_installed_tool(self):
        assert_blackbox_suite_passes(self, self.path(TOOL))


if __name__ == "__main__":
    unittest.main()
