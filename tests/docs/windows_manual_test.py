# SPDX-License-Identifier: MIT
"""The manual page as Windows users get it: copylaunch.html, which the ZIP
and the MSI carry beside copylaunch.exe. Read as a browser shows it, it holds
every status line, every exit status and the Windows command-line rules; it
opens with the Windows sections, lists every section in a table of contents,
and points to nothing the ZIP lacks."""
import html.parser
import os
import re
import sys
import unittest

MANUAL = os.environ["COPYLAUNCH_WINDOWS_MANUAL"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# What the ZIP holds beside the page (CMakeLists.txt, its Windows install()).
IN_THE_ZIP = {"copylaunch.exe", "copylaunch.html", "README.md", "LICENSE", "CHANGELOG.md"}

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "blackbox"))
import status_lines  # noqa: E402


class ShownText(html.parser.HTMLParser):
    """The text of a page as a browser shows it, without styles or scripts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.hidden = 0

    def handle_starttag(self, tag, attrs):
        self.hidden += tag in ("style", "script")

    def handle_endtag(self, tag):
        self.hidden -= tag in ("style", "script")

    def handle_data(self, data):
        if not self.hidden:
            self.parts.append(data)


class Structure(html.parser.HTMLParser):
    """The sections in their order, the table of contents, every link, every
    cross-reference to another manual page and every path the page names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections, self.contents, self.links = [], [], []
        self.cross_references, self.paths = [], []
        self.heading = self.path = None
        self.in_contents = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if tag == "h1" and "Sh" in classes:
            self.heading = []
            self.in_contents = False
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
            if self.in_contents:
                self.contents.append(attrs["href"])
        if "Xr" in classes:
            self.cross_references.append(tag)
        if "Pa" in classes:
            self.path = []

    def handle_endtag(self, tag):
        if tag == "h1" and self.heading is not None:
            title = " ".join("".join(self.heading).split())
            self.heading = None
            if title == "TABLE OF CONTENTS":
                self.in_contents = True
            else:
                self.sections.append(title)
        if self.path is not None and tag in ("span", "code", "a"):
            self.paths.append("".join(self.path))
            self.path = None

    def handle_data(self, data):
        if self.heading is not None:
            self.heading.append(data)
        if self.path is not None:
            self.path.append(data)


def structure():
    with open(MANUAL, encoding="utf-8") as file:
        parser = Structure()
        parser.feed(file.read())
    return parser


def shown():
    with open(MANUAL, encoding="utf-8") as file:
        page = file.read()
    parser = ShownText()
    parser.feed(page)
    return page, " ".join("".join(parser.parts).split())


class WindowsManual(unittest.TestCase):
    def test_is_a_page_a_browser_shows_in_utf8(self):
        page, text = shown()
        self.assertTrue(page.startswith("<!DOCTYPE html>"))
        self.assertIn('<meta charset="utf-8"/>', page)
        self.assertIn("copylaunch %s" % VERSION, text)

    def test_holds_every_status_line_and_exit_status(self):
        _, text = shown()
        for name, value in vars(status_lines).items():
            if isinstance(value, bytes) and value.endswith(b"\r\n"):
                with self.subTest(name):
                    self.assertIn(value[:-2].decode(), text)
        section = text.split("EXIT STATUS", 1)[1]
        for code in ("0", "1", "2", "3", "4", "217", "203"):
            self.assertRegex(section, r"(^| )%s " % code)

    def test_holds_the_windows_command_line_rules(self):
        _, text = shown()
        self.assertIn("WINDOWS COMMAND LINE", text)
        rules = text.split("WINDOWS COMMAND LINE", 2)[-1]
        for rule in ("Every byte from 1 to 32 (blank, tab and every other control byte) "
                     "separates arguments.",
                     "A double quote anywhere turns quoting on or off and is never kept, "
                     "so a\"b c\"d is ab cd.",
                     "A backslash is an ordinary byte, also before a quote:",
                     "A quote that is never closed takes in the rest of the line."):
            with self.subTest(rule[:30]):
                self.assertIn(rule, re.sub(r"[‘’]", "", rules))

    def test_opens_with_the_windows_sections(self):
        sections = structure().sections
        self.assertEqual(sections[:3], ["NAME", "SYNOPSIS", "DESCRIPTION"])
        windows = [title for title in sections if title.startswith("WINDOWS")]
        self.assertIn("WINDOWS COMMAND LINE", windows)
        self.assertEqual(sections[3:3 + len(windows)], windows)
        # What only POSIX systems do comes after all that Windows users need.
        for later in ("EXIT STATUS", "EXAMPLES", "DIAGNOSTICS"):
            self.assertLess(sections.index(later), sections.index("POSIX SYSTEMS"))

    def test_lists_every_section_after_the_synopsis_in_a_table_of_contents(self):
        page = structure()
        sections = ["#" + title.replace(" ", "_") for title in page.sections[2:]]
        self.assertEqual([link for link in page.contents if link in sections], sections)

    def test_points_to_nothing_the_zip_lacks(self):
        page = structure()
        # No cross-reference to a manual page that Windows lacks, and every
        # link within the page.
        self.assertEqual(page.cross_references, [])
        self.assertEqual([link for link in page.links if not link.startswith("#")], [])
        self.assertTrue(page.paths)
        for path in page.paths:
            with self.subTest(path=path):
                if os.path.isfile(os.path.join(PROJECT, path)):
                    self.assertIn(path, IN_THE_ZIP)
        _, text = shown()
        self.assertNotIn("design.md", text)
        self.assertNotIn("run.sh", text)


if __name__ == "__main__":
    unittest.main()
