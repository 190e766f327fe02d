# SPDX-License-Identifier: MIT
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

# The code Windows reports for a failed stack cookie; the tool's canary
# failure path ends the process with it.
STACK_BUFFER_OVERRUN = 0xC0000409


def headers():
    return subprocess.run([OBJDUMP, "-p", TOOL], capture_output=True,
                          check=True, text=True).stdout


def imports():
    """DLL name (lower case) -> the names imported from it."""
    found, dll = {}, None
    for line in headers().splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            dll = found.setdefault(match.group(1).lower(), set())
            continue
        match = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll is not None and match:
            dll.add(match.group(1))
    return found


# The calls of a run on its files, as kernel32 answers them: the tests, the
# deletion and the reading of why it failed, the source's type, the copy, the
# flush that puts DEST's data on the disk before its handle is closed, and
# the second opening (CreateFileW) and closing that hold DEST until the
# shell has answered; and whether standard error is a console, and the clock,
# for the line a person watches there.
RUN_FILE_CALLS = {
    "GetFileAttributesW", "DeleteFileW", "GetLastError", "Sleep", "CreateFileW",
    "GetFileType", "SetFilePointer", "ReadFile", "WriteFile", "FlushFileBuffers",
    "CloseHandle", "GetConsoleMode", "GetTickCount64",
}


def instructions():
    """The image's code as address -> instruction text, in address order."""
    text = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", TOOL],
                          capture_output=True, check=True, text=True).stdout
    return {int(address, 16): instruction for address, instruction in
            re.findall(r"^\s*([0-9a-f]+):\s+(\S.*?)\s*$", text, re.MULTILINE)}


def canary_failure_calls(code):
    """Where each canary check branches on a mismatch, by the called address.

    The image is stripped, so the checks are found by their shape: the word
    saved in the frame is reloaded, the guard subtracted, and a mismatch
    jumps to a call of the failure routine."""
    found = {}
    addresses = list(code)
    for first, second, third in zip(addresses, addresses[1:], addresses[2:]):
        reload = re.fullmatch(r"mov\s+0x[0-9a-f]+\(%rsp\),(%r\w+)", code[first])
        if not reload or not re.fullmatch(
                r"sub\s+\(%r\w+\)," + re.escape(reload.group(1)), code[second]):
            continue
        mismatch = re.fullmatch(r"jne\s+0x([0-9a-f]+)", code[third])
        call = mismatch and re.fullmatch(r"call\s+0x([0-9a-f]+)",
                                         code.get(int(mismatch.group(1), 16), ""))
        if call:
            target = int(call.group(1), 16)
            found[target] = found.get(target, 0) + 1
    return found


def routine(code, start, length=8):
    """The first instructions at start, following one direct call or jump."""
    addresses = sorted(code)
    at = addresses.index(start)
    body = [code[address] for address in addresses[at:at + length]]
    for instruction in body:
        onward = re.fullmatch(r"(?:call|jmp)\s+0x([0-9a-f]+)", instruction)
        if onward and int(onward.group(1), 16) in code:
            return body + routine(code, int(onward.group(1), 16), length)
    return body


class ImportedDlls(unittest.TestCase):
    def test_only_dlls_that_every_windows_has(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers())}
        print("imported DLLs:", ", ".join(sorted(dlls)))
        self.assertEqual(dlls, EVERYWHERE)

    def test_file_calls_of_a_run_come_from_kernel32(self):
        kernel32 = imports()["kernel32.dll"]
        self.assertEqual(RUN_FILE_CALLS - kernel32, set())
        self.assertIn("ShellExecuteA", imports()["shell32.dll"])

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

    def test_own_functions_check_a_stack_canary_that_ends_the_process(self):
        # The canary comes without a further DLL (the import test above);
        # this shows the guarded frames are there and that a mismatch ends
        # the process with the stack-overrun code rather than in libssp.
        code = instructions()
        failures = canary_failure_calls(code)
        print("canary checks by failure routine:",
              {hex(address): count for address, count in failures.items()})
        self.assertEqual(len(failures), 1, "one failure routine for every check")
        (failure, checks), = failures.items()
        self.assertGreaterEqual(checks, 5)
        body = routine(code, failure)
        ends_with_overrun = rf"mov\s+\$0x{STACK_BUFFER_OVERRUN:x},%edx"
        self.assertTrue(any(re.fullmatch(ends_with_overrun, i) for i in body), body)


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
