# SPDX-License-Identifier: MIT
"""The manual page as Windows users get it: copylaunch.html, which the ZIP
and the MSI carry beside copylaunch.exe. Read as a browser shows it, it holds
every status line, every exit status and the Windows command-line rules."""
import html.parser
import os
import re
import sys
import unittest

MANUAL = os.environ["COPYLAUNCH_WINDOWS_MANUAL"]
VERSION = os.environ["COPYLAUNCH_VERSION"]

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


if __name__ == "__main__":
    unittest.main()
