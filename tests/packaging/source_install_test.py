# SPDX-License-Identifier: MIT
"""`cmake --install` into a scratch prefix, as someone who builds from source
runs it: the tool without its symbols, its manual page, and the license and
changelog under share/doc/copylaunch; no file that one package format alone
carries."""
import os
import re
import subprocess
import tempfile
import unittest

from packaged_suite import assert_tool_is_the_build_stripped

CMAKE = os.environ["COPYLAUNCH_CMAKE"]
BUILD_DIR = os.environ["COPYLAUNCH_BUILD_DIR"]
BUILT = os.environ["COPYLAUNCH"]
STRIP = os.environ["COPYLAUNCH_STRIP"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

INSTALLED = {"bin/copylaunch", "share/man/man1/copylaunch.1",
             "share/doc/copylaunch/LICENSE", "share/doc/copylaunch/CHANGELOG.md"}


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


class SourceInstall(unittest.TestCase):
    def install(self, *options, destdir=None):
        prefix = tempfile.TemporaryDirectory()
        self.addCleanup(prefix.cleanup)
        environment = dict(os.environ)
        if destdir:
            environment["DESTDIR"] = destdir
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix.name, *options],
                       env=environment, check=True, stdout=subprocess.DEVNULL)
        return prefix.name

    def test_installs_the_tool_its_page_and_its_documents_and_nothing_else(self):
        for options in ((), ("--strip",)):
            with self.subTest(options=options):
                prefix = self.install(*options)
                self.assertEqual(files_under(prefix), INSTALLED)
                # Stripped also where --strip was not asked for.
                assert_tool_is_the_build_stripped(self, BUILT, os.path.join(prefix, "bin/copylaunch"),
                                                  STRIP)
                for name in ("LICENSE", "CHANGELOG.md"):
                    with open(os.path.join(prefix, "share/doc/copylaunch", name), "rb") as file, \
                            open(os.path.join(SOURCE_DIR, name), "rb") as source:
                        self.assertEqual(file.read(), source.read(), name)
                with open(os.path.join(prefix, "share/man/man1/copylaunch.1"),
                          encoding="utf-8") as page:
                    self.assertRegex(page.read(), r"(?m)^\.Os copylaunch %s$" % re.escape(VERSION))

    def test_a_staged_install_strips_the_staged_tool(self):
        with tempfile.TemporaryDirectory() as stage:
            prefix = self.install(destdir=stage)
            staged = stage + prefix
            self.assertEqual(files_under(staged), INSTALLED)
            self.assertFalse(os.path.exists(prefix + "/bin"))
            assert_tool_is_the_build_stripped(self, BUILT, staged + "/bin/copylaunch", STRIP)


if __name__ == "__main__":
    unittest.main()
