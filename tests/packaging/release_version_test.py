# SPDX-License-Identifier: MIT
"""One version everywhere, and packaged changelogs that hold every release.

The version CMakeLists.txt names is the newest release of CHANGELOG.md, the
one in the .deb's and the RPM's names and headers, in their manual pages and
in every package name README.md gives. The .deb's changelog.gz and the RPM's
%changelog hold one entry per released section of CHANGELOG.md, newest first,
with its date and the text of every change.
"""
import datetime
import gzip
import os
import re
import subprocess
import tempfile
import unittest

DEB = os.environ["COPYLAUNCH_DEB"]
RPM = os.environ["COPYLAUNCH_RPM"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

SECTION = re.compile(r"^## \[([^\]]+)\] - (\d{4}-\d{2}-\d{2})\n(.*?)(?=^## |\Z)", re.M | re.S)


def source(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
        return file.read()


def words(text):
    """The text as a reader compares it: no backquotes, one blank between words."""
    return " ".join(text.replace("`", "").split())


def releases():
    """(version, date, [change]) of each released section, newest first."""
    found = []
    for version, date, body in SECTION.findall(source("CHANGELOG.md")):
        changes = [words(item) for item in re.findall(r"^- (.*?)(?=^- |^#|\Z)", body, re.M | re.S)]
        found.append((version, datetime.date.fromisoformat(date), changes))
    return found


def output(*command, **options):
    return subprocess.run(command, capture_output=True, check=True, **options).stdout


class OneVersion(unittest.TestCase):
    def test_the_newest_release_is_the_build_s_version(self):
        self.assertEqual(releases()[0][0], VERSION)

    def test_packages_and_their_pages_carry_the_version(self):
        self.assertEqual(os.path.basename(DEB), "copylaunch_%s_amd64.deb" % VERSION)
        self.assertEqual(os.path.basename(RPM), "copylaunch-%s-1.x86_64.rpm" % VERSION)
        self.assertEqual(output("dpkg-deb", "-f", DEB, "Version", text=True).strip(), VERSION)
        self.assertEqual(output("rpm", "-qp", "--qf", "%{VERSION}", RPM, text=True), VERSION)
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["dpkg-deb", "-x", DEB, folder], check=True)
            with gzip.open(os.path.join(folder, "usr/share/man/man1/copylaunch.1.gz"), "rt",
                           encoding="utf-8") as page:
                self.assertRegex(page.read(), r"(?m)^\.Os copylaunch %s$" % re.escape(VERSION))

    def test_readme_names_the_packages_of_this_version(self):
        named = re.findall(r"copylaunch[-_](\d+\.\d+\.\d+)", source("README.md"))
        self.assertTrue(named)
        self.assertEqual(set(named), {VERSION})


class PackagedChangelogs(unittest.TestCase):
    def assert_entries_are_the_releases(self, entries):
        """entries: (version, date, text) as the package holds them."""
        expected = releases()
        self.assertEqual([(version, date) for version, date, _ in entries],
                         [(version, date) for version, date, _ in expected])
        for (version, _, text), (_, _, changes) in zip(entries, expected):
            for change in changes:
                with self.subTest(version=version, change=change[:60]):
                    self.assertIn(change, words(text))

    def test_the_deb_changelog_holds_every_release(self):
        with tempfile.TemporaryDirectory() as folder:
            tar = output("dpkg-deb", "--fsys-tarfile", DEB)
            subprocess.run(["tar", "-x", "-C", folder, "./usr/share/doc/copylaunch/changelog.gz"],
                           input=tar, check=True)
            with gzip.open(os.path.join(folder, "usr/share/doc/copylaunch/changelog.gz"),
                           "rt", encoding="utf-8") as file:
                changelog = file.read()
        entries = []
        for version, text, stamp in re.findall(
                r"^copylaunch \(([^)]+)\) unstable; urgency=medium\n(.*?)^ -- [^\n]+?  ([^\n]+)$",
                changelog, re.M | re.S):
            moment = datetime.datetime.strptime(stamp, "%a, %d %b %Y %H:%M:%S %z")
            entries.append((version, moment.date(), text))
        self.assert_entries_are_the_releases(entries)

    def test_the_rpm_changelog_holds_every_release(self):
        changelog = output("rpm", "-qp", "--changelog", RPM, text=True)
        entries = []
        for stamp, version, text in re.findall(
                r"^\* (\w{3} \w{3} \d{2} \d{4}) [^\n]+? - (\S+)-1\n(.*?)(?=^\* |\Z)",
                changelog, re.M | re.S):
            date = datetime.datetime.strptime(stamp, "%a %b %d %Y").date()
            entries.append((version, date, re.sub(r"(?m)^- ", "", text)))
        self.assert_entries_are_the_releases(entries)


if __name__ == "__main__":
    unittest.main()
