# SPDX-License-Identifier: MIT
"""The copy a run wrote, held open from before its written handle closes until
ShellExecuteA returns, seen through the fault shim under Wine.

The tool runs as the sweep's test copy (patch_imports.py), whose imports go
through the shim (fault_shim.cpp), which logs each call with its first
arguments and can stop the tool just before a call until the test lets it go
on. The hold asks for no data access: the program that is started, or any
other, still opens the copy as it likes, even sharing nothing, and Windows
leaves such a handle out of the share check, so it bars no deletion and no
rename away; it bars a rename that replaces the copy, which Windows refuses
while the target is open.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from patch_imports import logged_calls, patched_copy
from sweep_outcome import run_captured
from status_lines import DELETED, EXISTS, COPING, OK, START_FAILED, STARTING

TOOL = os.environ["COPYLAUNCH"]
SHIM = os.environ["COPYLAUNCH_SHIM"]
EMULATOR = os.environ["COPYLAUNCH_EMULATOR"].split("|")
MARKER_OLD = os.environ["COPYLAUNCH_MARKER_OLD"]
MARKER_NEW = os.environ["COPYLAUNCH_MARKER_NEW"]
TRY_FILE = os.environ["COPYLAUNCH_TRY_FILE"]
RUN_SECONDS = 300
WAIT_SECONDS = 60

GENERIC_READ_WRITE = 0xC0000000
FILE_READ_ATTRIBUTES = 0x80
FILE_SHARE_READ_WRITE = 3
# The calls that open, flush, close and start the copy.
WATCHED = ("CreateFileW", "FlushFileBuffers", "CloseHandle", "ShellExecuteA")


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(predicate, limit=WAIT_SECONDS):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def copy_order(calls):
    """The watched calls from the creation of the copy on, each with the
    handle it acts on named: "written" (the copy as created and written),
    "hold" (the handle opened to hold it), None for ShellExecuteA."""
    names, order = {}, []
    created = [index for index, call in enumerate(calls)
               if call.name == "CreateFileW" and call.second == GENERIC_READ_WRITE]
    for call in calls[created[0]:] if created else []:
        if call.name not in WATCHED:
            continue
        if call.name == "CreateFileW":
            name = "written" if call.second == GENERIC_READ_WRITE else "hold"
            names[call.result] = name
            order.append((call.name, name))
        elif call.name == "ShellExecuteA":
            order.append((call.name, None))
        else:
            order.append((call.name, names.get(call.first, hex(call.first))))
    return order


class HeldCopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="wine-held-")
        bin_folder = os.path.join(cls.base, "bin")
        os.mkdir(bin_folder)
        cls.exe = os.path.join(bin_folder, "copylaunch.exe")
        patched_copy(TOOL, cls.exe)
        shutil.copy(SHIM, os.path.join(bin_folder, "clshim.dll"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def use_new_folder(self):
        self.folder = tempfile.mkdtemp(dir=self.base)
        self.log = os.path.join(self.folder, "calls.log")

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def environment(self, **more):
        return dict(os.environ, CLSHIM_LOG=windows_path(self.log), **more)

    def test_the_copy_is_held_from_its_writing_until_the_shell_returns(self):
        # A program the shell starts, and a document it refuses to open.
        cases = (("new.exe", "app.exe", MARKER_NEW, 0, EXISTS + DELETED + COPING + STARTING + OK),
                 ("doc.bin", "doc.cltest", None, 4, DELETED + COPING + STARTING + START_FAILED))
        for source, destination, program, code, stdout in cases:
            with self.subTest(destination=destination):
                self.use_new_folder()
                self.write(source, read_bytes(program) if program else b"document\r\n")
                if program:
                    self.write(destination, read_bytes(MARKER_OLD))

                run = run_captured(EMULATOR + [self.exe, source, destination], self.folder,
                                   self.environment(), "pipe", RUN_SECONDS,
                                   stdin=subprocess.DEVNULL)

                self.assertEqual(run, (code, stdout, b""))
                calls = logged_calls(self.log)
                self.assertEqual(copy_order(calls), [
                    ("CreateFileW", "written"),
                    ("FlushFileBuffers", "written"),
                    ("CreateFileW", "hold"),
                    ("CloseHandle", "written"),
                    ("ShellExecuteA", None),
                    ("CloseHandle", "hold"),
                ])
                hold = [call for call in calls
                        if call.name == "CreateFileW" and call.second != GENERIC_READ_WRITE][-1]
                self.assertEqual((hold.second, hold.third),
                                 (FILE_READ_ATTRIBUTES, FILE_SHARE_READ_WRITE))
                self.assertEqual(read_bytes(self.path(destination)), read_bytes(self.path(source)))

    def start_stopped_before_the_shell(self, source, destination):
        """The tool, stopped by the shim just before ShellExecuteA: the copy is
        written, kept and held. Answers the process and the file that lets it
        go on."""
        paused = self.path("paused")
        resume = self.path("resume")
        environment = self.environment(CLSHIM_PAUSE="ShellExecuteA",
                                       CLSHIM_PAUSED=windows_path(paused),
                                       CLSHIM_RESUME=windows_path(resume))
        tool = subprocess.Popen(EMULATOR + [self.exe, source, destination], cwd=self.folder,
                                env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: tool.poll() is None and tool.kill())
        if not wait_for(lambda: os.path.exists(paused) or tool.poll() is not None):
            self.fail("the tool never reached ShellExecuteA")
        self.assertIsNone(tool.poll(), "the tool ended before ShellExecuteA")
        return tool, resume

    def test_what_another_program_can_do_to_the_held_copy(self):
        # (action, its arguments, what it answers, what the run then writes
        # and exits with, the program the shell started, what app.exe holds)
        new, old = read_bytes(MARKER_NEW), read_bytes(MARKER_OLD)
        started = EXISTS + DELETED + COPING + STARTING + OK
        cases = (
            # The program started, or any other, opens the copy as it would
            # with no hold: for writing, or sharing nothing.
            ("exclusive", ["app.exe"], b"done\r\n", started, 0, "new", new),
            ("write", ["app.exe"], b"done\r\n", started, 0, "new", new),
            # Another program put in its place by a replacing rename: refused
            # while the copy is held.
            ("onto", ["app.exe", "other.exe"], b"refused", started, 0, "new", new),
            # Not barred, as on Windows: a deletion, left pending while the
            # copy is held (Wine still opens it, and the copy starts; the name
            # goes with the hold)...
            ("delete", ["app.exe"], b"done\r\n", started, 0, "new", None),
            # ...and a rename away, after which the name is free: here the
            # shell finds nothing, the copy stands under its new name.
            ("away", ["app.exe", "moved.exe"], b"done\r\n",
             EXISTS + DELETED + COPING + STARTING + START_FAILED, 4, None, None),
        )
        for action, arguments, answer, stdout, code, version, left in cases:
            with self.subTest(action=action):
                self.use_new_folder()
                self.write("app.exe", old)
                self.write("new.exe", new)
                self.write("other.exe", old)
                tool, resume = self.start_stopped_before_the_shell("new.exe", "app.exe")

                tried = subprocess.run(EMULATOR + [TRY_FILE, action] + arguments,
                                       cwd=self.folder, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=RUN_SECONDS)
                with open(resume, "wb"):
                    pass
                tool_stdout, tool_stderr = tool.communicate(timeout=RUN_SECONDS)

                self.assertEqual(tried.returncode, 0)
                self.assertTrue(tried.stdout.startswith(answer), tried.stdout)
                self.assertEqual((tool.returncode, tool_stdout, tool_stderr), (code, stdout, b""))
                if version:
                    marker = self.path("app.exe.marker")
                    self.assertTrue(wait_for(lambda: os.path.exists(marker)),
                                    "the program did not start")
                    self.assertEqual(read_bytes(marker).split(b"\n", 1)[0], version.encode())
                if left is None:
                    # Once the program started from it has ended too.
                    self.assertTrue(wait_for(lambda: not os.path.exists(self.path("app.exe"))))
                else:
                    self.assertEqual(read_bytes(self.path("app.exe")), left)
                if action == "away":
                    self.assertEqual(read_bytes(self.path("moved.exe")), new)


if __name__ == "__main__":
    unittest.main()
