# SPDX-License-Identifier: MIT
"""The Debian package, unpacked into a throwaway root as dpkg would install it.

Checks its control fields and files, renders its manual page with man, and
runs the black-box suite against the tool from that root.
"""
import gzip
import os
import subprocess
import tempfile
import unittest

from packaged_suite import assert_blackbox_suite_passes, assert_tool_is_the_build_stripped

DEB = os.environ["COPYLAUNCH_DEB"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
BUILT = os.environ["COPYLAUNCH"]
# The strip program CPack runs, which is the toolchain's own.
STRIP = os.environ["COPYLAUNCH_STRIP"]

DOCS = "usr/share/doc/copylaunch"
MANUAL = "usr/share/man/man1/copylaunch.1.gz"
TOOL = "usr/bin/copylaunch"


def output(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          **options).stdout


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = tempfile.TemporaryDirectory()
        cls.addClassCleanup(root.cleanup)
        cls.root = root.name
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def test_file_name_and_control_fields(self):
        self.assertEqual(os.path.basename(DEB), "copylaunch_%s_amd64.deb" % VERSION)
        field = {name: output("dpkg-deb", "-f", DEB, name).strip()
                 for name in ("Package", "Version", "Architecture", "Section",
                              "Recommends", "Depends", "Pre-Depends", "Maintainer",
                              "Description")}
        self.assertEqual(field["Package"], "copylaunch")
        self.assertEqual(field["Version"], VERSION)
        self.assertEqual(field["Architecture"], "amd64")
        self.assertEqual(field["Section"], "utils")
        self.assertEqual(field["Recommends"], "libglib2.0-bin, xdg-utils")
        self.assertEqual(field["Depends"], "")
        self.assertEqual(field["Pre-Depends"], "")
        self.assertRegex(field["Maintainer"], r"^The copylaunch authors <[^@>]+@copylaunch\.[a-z]+>$")
        summary, *paragraph = field["Description"].splitlines()
        self.assertTrue(summary)
        self.assertGreaterEqual(len(paragraph), 2)

    def test_files_are_exactly_the_tool_and_its_documents(self):
        found = set()
        for folder, _, names in os.walk(self.root):
            found.update(os.path.relpath(os.path.join(folder, name), self.root)
                         for name in names)
        self.assertEqual(found, {TOOL, MANUAL, DOCS + "/copyright", DOCS + "/changelog.gz",
                                 "usr/share/lintian/overrides/copylaunch"})

    def test_tool_is_the_native_build_static_and_stripped(self):
        assert_tool_is_the_build_stripped(self, BUILT, self.path(TOOL), STRIP)

    def test_changelog_and_copyright(self):
        with gzip.open(self.path(DOCS + "/changelog.gz"), "rb") as packed:
            changelog = packed.read()
        with tempfile.NamedTemporaryFile() as unpacked:
            unpacked.write(changelog)
            unpacked.flush()
            self.assertEqual(output("dpkg-parsechangelog", "-l", unpacked.name,
                                    "-S", "Version").strip(), VERSION)
        with open(self.path(DOCS + "/copyright"), encoding="utf-8") as file:
            copyright_text = file.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nCopyright: 2026 The copylaunch authors\nLicense: Expat\n",
                      copyright_text)
        self.assertIn(" THE SOFTWARE IS PROVIDED \"AS IS\"", copyright_text)

    def test_man_renders_the_page(self):
        environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        shown = subprocess.run(["man", "-P", "cat", "-l", self.path(MANUAL)],
                               capture_output=True, text=True, env=environment)
        self.assertEqual(shown.stderr, "")
        self.assertEqual(shown.returncode, 0)
        self.assertIn("copylaunch — put a fresh copy of a file in place and open it",
                      shown.stdout)
        self.assertIn("Coping source file to dest.", shown.stdout)
        # The foot: the version and the page's date.
        self.assertRegex(shown.stdout, r"copylaunch %s\s+[A-Z][a-z]+ \d{1,2}, \d{4}" % VERSION)

    def test_blackbox_suite_passes_against_the_installed_tool(self):
        assert_blackbox_suite_passes(self, self.path(TOOL))


if __name__ == "__main__":
    unittest.main()
