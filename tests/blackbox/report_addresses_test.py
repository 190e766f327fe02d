# SPDX-License-Identifier: MIT
"""The addresses of the report after exit status 217: one failure gives the
same addresses on every run, and what the build keeps beside the tool (its
symbols for addr2line, or the linker's map of the .exe) names the routine.

The failure is a status line that cannot be written: standard output is
/dev/full.
"""
import bisect
import os
import re
import subprocess
import unittest

from folder_case import FolderTestCase
from status_lines import DISK_FULL_REPORT

TOOL = os.environ["COPYLAUNCH"]
EMULATOR = [word for word in os.environ.get("COPYLAUNCH_EMULATOR", "").split("|") if word]
# The tool's symbols (an ELF file addr2line reads) or the .exe's map.
SYMBOLS = os.environ["COPYLAUNCH_SYMBOLS"]
ADDR2LINE = os.environ.get("COPYLAUNCH_ADDR2LINE", "addr2line")

ADDRESS = re.compile(rb"^  \$([0-9A-F]{16})\r$", re.M)
# A symbol line of GNU ld's map: its address and its name, which once
# demangled may hold blanks; an assignment line holds " = ".
MAP_SYMBOL = re.compile(r"^ {16}0x([0-9a-f]{16}) {16}((?:(?! = ).)+)$", re.M)
# The tool's own routines, as the map names them, demangled or not.
TOOL_ROUTINE = ("copylaunch::", "_ZN10copylaunch")


def map_routines(path):
    """(addresses, names) of the map's symbols in the code section, sorted."""
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    code = re.search(r"^\.text +0x([0-9a-f]+) +0x([0-9a-f]+)$", text, re.M)
    start, size = int(code.group(1), 16), int(code.group(2), 16)
    symbols = sorted((int(address, 16), name) for address, name in MAP_SYMBOL.findall(text)
                     if start <= int(address, 16) < start + size)
    return [address for address, _ in symbols], [name for _, name in symbols], start, size


class ReportAddresses(FolderTestCase):
    def report(self):
        with open("/dev/full", "wb") as full:
            run = subprocess.run(EMULATOR + [TOOL, "source.bin", "dest.bin"], cwd=self.folder,
                                 stdin=subprocess.DEVNULL, stdout=full,
                                 stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(run.returncode, 217, run.stderr)
        self.assertRegex(run.stderr, DISK_FULL_REPORT)
        return [int(address, 16) for address in ADDRESS.findall(run.stderr)]

    def test_one_failure_gives_one_report_that_names_the_tool_s_routines(self):
        self.write("source.bin", b"payload")
        first = self.report()
        second = self.report()
        self.assertEqual(["%016X" % a for a in first], ["%016X" % a for a in second])
        self.assertGreater(len(first), 1)
        if SYMBOLS.endswith(".map"):
            addresses, names, start, size = map_routines(SYMBOLS)
            inside = [a for a in first if start <= a < start + size]
            self.assertEqual(inside[:1], first[:1], "the raising address is not in the .exe")
            for address in inside:
                name = names[bisect.bisect_right(addresses, address) - 1]
                with self.subTest(address="%016X" % address):
                    self.assertTrue(name, "no routine at this address")
            raising = names[bisect.bisect_right(addresses, first[0]) - 1]
            self.assertTrue(raising.startswith(TOOL_ROUTINE), raising)
        else:
            # A static tool: every frame, the C library's included, is its own.
            resolved = subprocess.run(
                [ADDR2LINE, "-f", "-C", "-e", SYMBOLS] + ["%x" % a for a in first],
                capture_output=True, text=True, check=True).stdout.splitlines()[::2]
            self.assertEqual(len(resolved), len(first))
            self.assertNotIn("??", resolved)
            self.assertTrue(resolved[0].startswith("copylaunch::"), resolved[0])


if __name__ == "__main__":
    unittest.main()
