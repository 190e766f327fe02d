"""Checks of the built Windows executable itself: what it needs and carries."""
import os
import re
import subprocess
import unittest

TOOL = os.environ["COPYLAUNCH"]
OBJDUMP = os.environ["COPYLAUNCH_OBJDUMP"]

# Present on every Windows the tool runs on: the kernel, the shell and the
# system's C runtime.
EVERYWHERE = {"kernel32.dll", "shell32.dll", "msvcrt.dll"}

# DllCharacteristics bits the loader acts on, and the file flag that says the
# relocations were dropped (which would leave a "dynamic base" image fixed).
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001


def headers():
    return subprocess.run([OBJDUMP, "-p", TOOL], capture_output=True,
                          check=True, text=True).stdout


class ImportedDlls(unittest.TestCase):
    def test_only_dlls_that_every_windows_has(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        print("imported DLLs:", ", ".join(sorted(dlls)))
        self.assertEqual(dlls, EVERYWHERE)

    def test_console_program_for_64_bit_windows(self):
        text = headers()
        self.assertRegex(text, r"Subsystem\s+00000003\s+\(Windows CUI\)")
        self.assertRegex(text, r"file format pei-x86-64")


class Hardening(unittest.TestCase):
    def test_randomised_above_4_gib_and_no_code_in_data(self):
        text = headers()
        dll = int(re.search(r"DllCharacteristics\s+([0-9a-fA-F]+)", text).group(1), 16)
        for name, bit in (("HIGH_ENTROPY_VA", HIGH_ENTROPY_VA),
                          ("DYNAMIC_BASE", DYNAMIC_BASE), ("NX_COMPAT", NX_COMPAT)):
            self.assertTrue(dll & bit, f"{name} missing from 0x{dll:04x}")
        image = int(re.search(r"^Characteristics 0x([0-9a-fA-F]+)", text,
                              re.MULTILINE).group(1), 16)
        self.assertFalse(image & RELOCS_STRIPPED, f"relocations stripped: 0x{image:04x}")


class Resources(unittest.TestCase):
    def setUp(self):
        with open(TOOL, "rb") as executable:
            self.image = executable.read()

    def test_manifest_sets_the_utf8_code_page(self):
        self.assertRegex(self.image,
                         rb"<activeCodePage[^>]*>UTF-8</activeCodePage>")
        self.assertIn(b'requestedExecutionLevel level="asInvoker"', self.image)

    def test_version_resource_names_the_product(self):
        for text in ("VS_VERSION_INFO", "ProductName", "copylaunch",
                     "FileDescription", "FileVersion", "copylaunch.exe",
                     "ProductVersion", os.environ["COPYLAUNCH_VERSION"],
                     "LegalCopyright",
                     "Copyright (c) 2026 The copylaunch authors. MIT License."):
            self.assertIn(text.encode("utf-16-le"), self.image, text)


if __name__ == "__main__":
    unittest.main()
