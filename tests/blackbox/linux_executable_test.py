# SPDX-License-Identifier: MIT
"""Checks of the built Linux executable itself: how it is linked and hardened."""
import os
import re
import subprocess
import unittest

TOOL = os.environ["COPYLAUNCH"]
READELF = os.environ.get("COPYLAUNCH_READELF", "readelf")
OBJDUMP = os.environ.get("COPYLAUNCH_OBJDUMP", "objdump")
# static-pie, static (where -static-pie did not link), or pie (dynamic).
MODE = os.environ["COPYLAUNCH_LINK_MODE"]
# _FORTIFY_SOURCE needs an optimised build.
FORTIFIED = os.environ.get("COPYLAUNCH_FORTIFIED", "1") == "1"


def run(*command):
    return subprocess.run(command, capture_output=True, check=True,
                          text=True).stdout


def readelf(*options):
    return run(READELF, "-W", *options, TOOL)


def segments():
    """Program header types with their flags, e.g. {"GNU_STACK": "RW"}."""
    found = {}
    for line in readelf("-l").splitlines():
        words = line.split()
        if words and words[0].isupper() and len(words) >= 8:
            found.setdefault(words[0], " ".join(words[6:-1]))
    return found


class Layout(unittest.TestCase):
    def test_image_type_matches_the_link(self):
        kind = re.search(r"Type:\s+(\w+)", readelf("-h")).group(1)
        self.assertEqual(kind, "EXEC" if MODE == "static" else "DYN")

    def test_loader_only_for_a_dynamic_link(self):
        self.assertEqual("INTERP" in segments(), MODE == "pie")

    def test_relocations_read_only_after_start(self):
        self.assertIn("GNU_RELRO", segments())
        dynamic = readelf("-d")
        bound_now = re.search(r"\(FLAGS\)\s+.*BIND_NOW", dynamic) or \
            re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic)
        # A plain static image has no dynamic section: nothing is bound.
        if MODE != "static":
            self.assertTrue(bound_now, dynamic)

    def test_stack_not_executable(self):
        stack = segments().get("GNU_STACK")
        self.assertIsNotNone(stack)
        self.assertNotIn("E", stack)


class CompiledChecks(unittest.TestCase):
    def test_own_code_carries_stack_canaries(self):
        self.assertRegex(readelf("-s", "--dyn-syms"), r"\s__stack_chk_fail\b")
        # The C library brings its own callers along in a static link, so
        # look for calls from the tool's own functions.
        function = None
        guarded = set()
        for line in run(OBJDUMP, "-d", "-C", "--no-show-raw-insn",
                        TOOL).splitlines():
            start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
            if start:
                function = start.group(1)
            elif "<__stack_chk_fail" in line and function and \
                    function.startswith("copylaunch::"):
                guarded.add(function)
        self.assertTrue(guarded, "no copylaunch:: function checks its canary")

    @unittest.skipUnless(FORTIFIED, "not an optimised build")
    def test_library_calls_are_fortified(self):
        checked = set(re.findall(r"\s(__\w+_chk)\b",
                                 readelf("-s", "--dyn-syms")))
        checked.discard("__stack_chk_fail")
        self.assertTrue(checked, "no _FORTIFY_SOURCE call in the image")


if __name__ == "__main__":
    unittest.main()
