# SPDX-License-Identifier: MIT
"""Black-box tests of the built tool on real files in a temporary folder.

Each test checks the exact bytes on standard output and the exit code. The
desktop's openers are replaced by stubs placed first on PATH, which record the
arguments they were given; the system's own openers are left off PATH.
"""
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import time
import unittest

from folder_case import FolderTestCase, read_lines_written, wait_for
from program_folder import VIEWERS_AND_BROWSERS, ProgramFolder
from status_lines import (COPING, COPY_FAILED, DELETED, DISK_FULL_FAILURE, EXISTS,
                          NOT_DELETED, NOT_FOUND, OK, START_FAILED, STARTING,
                          DISK_FULL_REPORT, UNHANDLED_HEADING, assert_stderr,
                          cause)
from usage_texts import HELP, USAGE_NOTE, VERSION

TOOL = os.environ["COPYLAUNCH"]
COMPILED_MARKER = os.environ["COPYLAUNCH_POSIX_MARKER"]
OPENERS = ("gio", "xdg-open")
# What xdg-open reads to leave its generic mode for a desktop's own opener.
DESKTOP_VARIABLES = ("XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                     "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
                     "DESKTOP_SESSION")



def read_pid(path):
    """The process id a started script wrote, once it is written whole."""
    deadline = time.monotonic() + 10.0
    while True:
        with open(path) as file:
            text = file.read()
        if text.endswith("\n") or time.monotonic() > deadline:
            return int(text)
        time.sleep(0.02)


class ToolTestCase(FolderTestCase):
    """A temporary folder as the working folder, and a stub xdg-open."""

    @classmethod
    def setUpClass(cls):
        cls.programs = ProgramFolder(OPENERS + VIEWERS_AND_BROWSERS)

    @classmethod
    def tearDownClass(cls):
        cls.programs.cleanup()

    def setUp(self):
        super().setUp()
        self.stubs = os.path.join(self.folder, "stubs")
        os.mkdir(self.stubs)
        self.opened = os.path.join(self.folder, "opened")
        self.write_opener("exit 0")

    def write_opener(self, then, name="xdg-open"):
        """A stub that records its arguments, one a line, and then does `then`."""
        opener = os.path.join(self.stubs, name)
        with open(opener, "w") as file:
            file.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n%s\n' % (self.opened, then))
        os.chmod(opener, 0o755)

    def remove_if_there(self, name):
        if os.path.lexists(self.path(name)):
            os.remove(self.path(name))

    def opener_arguments(self):
        with open(self.opened) as file:
            return file.read().splitlines()

    def run_tool(self, *arguments, **options):
        environment = {name: value for name, value in os.environ.items()
                       if name not in DESKTOP_VARIABLES}
        environment["PATH"] = self.stubs + ":" + self.programs.path
        environment.update(options.pop("env", {}))
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        tool = options.pop("tool", TOOL)
        return subprocess.run([tool, *arguments], cwd=self.folder,
                              env=environment, timeout=60, **options)

    def assertRun(self, run, stdout, code, stderr=None):
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.returncode, code)
        assert_stderr(self, run.stderr, code, stderr)


class CopyTest(ToolTestCase):
    def test_copies_over_an_old_destination(self):
        self.write("a.txt", b"new contents\n")
        self.write("b.txt", b"old, and longer than the new contents\n")
        run = self.run_tool("a.txt", "b.txt")
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("b.txt"), b"new contents\n")

    def test_copies_without_a_destination(self):
        self.write("a.txt", b"contents")
        run = self.run_tool("a.txt", "b.txt", "ignored third")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("b.txt"), b"contents")

    def test_copies_empty_and_binary_sources_exactly(self):
        every_byte = bytes(range(256)) * 4099
        # Large enough to be read by several threads and written in steps.
        large = os.urandom(3 * 8 * 2**20 + 3)
        for name, data in (("empty", b""), ("binary", every_byte),
                           ("one-step", b"x" * 4096), ("step-and-one", b"y" * 4097),
                           ("ranges-and-steps", large)):
            with self.subTest(name):
                self.write(name, data)
                run = self.run_tool(name, name + ".copy")
                self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
                self.assertEqual(self.read(name + ".copy"), data)

    def test_keeps_a_program_executable_without_set_id_bits(self):
        self.write("tool.sh", b"#!/bin/sh\nexit 0\n", 0o4755)
        run = self.run_tool("tool.sh", "copy.sh")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        mode = stat.S_IMODE(os.stat(self.path("copy.sh")).st_mode)
        self.assertEqual(mode & 0o111, 0o111 & ~os.umask(os.umask(0)))
        self.assertEqual(mode & 0o7000, 0)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the tool as another user")
    def test_copies_into_a_directory_it_may_write_but_not_list(self):
        # As a user for whom the directory is write and search only: root
        # reads every directory. The tool is copied where that user reaches it.
        # No one else may write there, so the document is opened.
        nobody = 65534
        os.chmod(self.folder, 0o755)
        os.chmod(self.stubs, 0o755)
        shutil.copy(TOOL, self.path("copylaunch"))
        os.mkdir(self.path("drop"))
        self.write("a.txt", b"new contents\n")
        self.write("drop/b.txt", b"old\n")
        os.chown(self.path("drop"), nobody, nobody)
        os.chmod(self.path("drop"), 0o300)
        run = self.run_tool("a.txt", "drop/b.txt", tool=self.path("copylaunch"),
                            preexec_fn=lambda: (os.setgroups([]), os.setgid(nobody),
                                                os.setuid(nobody)))
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("drop/b.txt"), b"new contents\n")


class FailureTest(ToolTestCase):
    """Each failure's last line on standard output, and its cause, in one line
    on standard error."""

    def test_source_that_is_not_a_file(self):
        os.mkdir(self.path("folder"))
        for arguments, stderr in (
                ((), USAGE_NOTE),
                (("missing", "b"), cause(b"cannot find missing: No such file or directory")),
                (("folder", "b"), cause(b"cannot copy folder: it is a folder")),
                (("", "b"), b"")):
            with self.subTest(arguments=arguments):
                self.assertRun(self.run_tool(*arguments), NOT_FOUND, 1, stderr)
        self.assertFalse(os.path.exists(self.path("b")))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the tool as another user")
    def test_source_it_may_not_read_keeps_the_old_destination(self):
        # The user could delete the old file in its folder, but the copy
        # could not read the source: nothing may be deleted. The tool is
        # copied where that user reaches it.
        nobody = 65534
        os.chmod(self.folder, 0o755)
        os.chmod(self.stubs, 0o755)
        shutil.copy(TOOL, self.path("copylaunch"))
        os.mkdir(self.path("drop"))
        os.chown(self.path("drop"), nobody, nobody)
        for what, owner, mode in (("another user's, mode 600", 0, 0o600),
                                  ("the user's own, write only", nobody, 0o200)):
            with self.subTest(what):
                self.write("a.txt", b"new contents\n", mode)
                os.chown(self.path("a.txt"), owner, owner)
                self.write("drop/b.txt", b"old\n")
                os.chown(self.path("drop/b.txt"), nobody, nobody)
                run = self.run_tool("a.txt", "drop/b.txt", tool=self.path("copylaunch"),
                                    preexec_fn=lambda: (os.setgroups([]), os.setgid(nobody),
                                                        os.setuid(nobody)))
                self.assertRun(run, NOT_FOUND, 1)
                self.assertEqual(self.read("drop/b.txt"), b"old\n")
                self.assertEqual(os.listdir(self.path("drop")), ["b.txt"])
                self.assertFalse(os.path.exists(self.opened))

    def test_destination_that_cannot_be_created(self):
        self.write("a.txt", b"contents")
        os.mkdir(self.path("folder"))
        for destination, stderr in (
                ((), USAGE_NOTE),
                (("no/such/folder/b.txt",),
                 cause(b"cannot create no/such/folder/b.txt: No such file or directory")),
                (("folder",), cause(b"cannot rename the copy onto folder: Is a directory"))):
            with self.subTest(destination=destination):
                run = self.run_tool("a.txt", *destination)
                self.assertRun(run, DELETED + COPING + COPY_FAILED, 3, stderr)
        self.assertTrue(os.path.isdir(self.path("folder")))
        self.assertFalse(os.path.exists(self.opened))

    def test_source_and_destination_one_file(self):
        self.write("a.txt", b"only copy")
        os.mkdir(self.path("sub"))
        os.symlink("a.txt", self.path("link.txt"))
        for source, destination in (("a.txt", "a.txt"), ("a.txt", "./a.txt"),
                                    ("a.txt", "sub/../a.txt"),
                                    ("link.txt", "a.txt"),
                                    (self.path("a.txt"), "a.txt")):
            with self.subTest(source=source, destination=destination):
                run = self.run_tool(source, destination)
                self.assertRun(run, EXISTS + NOT_DELETED, 2)
                self.assertEqual(self.read("a.txt"), b"only copy")

    def test_destination_that_links_to_the_source_is_replaced(self):
        self.write("a.txt", b"contents")
        os.symlink("a.txt", self.path("sym.txt"))
        os.link(self.path("a.txt"), self.path("hard.txt"))
        for destination in ("sym.txt", "hard.txt"):
            with self.subTest(destination=destination):
                run = self.run_tool("a.txt", destination)
                self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
                self.assertFalse(os.path.islink(self.path(destination)))
                self.assertEqual(self.read(destination), b"contents")
        self.assertEqual(self.read("a.txt"), b"contents")

    def test_link_at_the_destination_is_replaced_and_what_it_reaches_kept(self):
        self.write("a.txt", b"contents")
        self.write("other.txt", b"another file")
        os.mkdir(self.path("folder"))
        self.write("folder/inside.txt", b"kept")
        copied = DELETED + COPING + STARTING + OK
        for target, stdout in (("other.txt", EXISTS + copied), ("folder", copied),
                               ("nothing", copied)):
            with self.subTest(target):
                os.symlink(target, self.path("b.txt"))
                run = self.run_tool("a.txt", "b.txt")
                self.assertRun(run, stdout, 0)
                self.assertFalse(os.path.islink(self.path("b.txt")))
                self.assertEqual(self.read("b.txt"), b"contents")
                os.remove(self.path("b.txt"))
        self.assertEqual(self.read("other.txt"), b"another file")
        self.assertEqual(os.listdir(self.path("folder")), ["inside.txt"])
        self.assertEqual(self.read("folder/inside.txt"), b"kept")
        self.assertFalse(os.path.lexists(self.path("nothing")))

    def test_unwritable_standard_output(self):
        self.write("a.txt", b"contents")
        self.write("b.txt", b"old")
        with open("/dev/full", "wb") as full:
            runs = {"full": self.run_tool("a.txt", "b.txt", stdout=full),
                    "closed": self.run_tool("a.txt", "b.txt", stdout=subprocess.DEVNULL,
                                            preexec_fn=lambda: os.close(1))}
        for name, run in runs.items():
            with self.subTest(name):
                self.assertEqual(run.returncode, 217)
                lines = run.stderr.split(b"\r\n")
                self.assertRegex(lines[0], b"^" + re.escape(UNHANDLED_HEADING) +
                                 rb"[0-9A-F]{16}:$")
                self.assertEqual(lines[1], DISK_FULL_FAILURE)
                address = lines[0][len(UNHANDLED_HEADING) - 1:-1]
                self.assertEqual(lines[2], b"  " + address)
                for line in lines[3:-2]:
                    self.assertRegex(line, rb"^  \$[0-9A-F]{16}$")
                self.assertLessEqual(len(lines) - 5, 16)
                self.assertEqual(lines[-2:], [b"", b""])
                # The first line failed: the old destination is still there.
                self.assertEqual(self.read("b.txt"), b"old")


class LaunchTest(ToolTestCase):
    def test_starts_an_executable_without_waiting_for_it(self):
        marker = self.path("started")
        self.write("prog.sh", b"#!/bin/sh\n[ $# -eq 0 ] && echo $$ > '%s'\nexec sleep 300\n"
                   % marker.encode(), 0o755)
        # The started program must not hold the tool's output: reading it to
        # its end returns when the tool ends.
        run = self.run_tool("prog.sh", "copy.sh")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertTrue(wait_for(marker))
        self.assertFalse(os.path.exists(self.opened))
        os.kill(read_pid(marker), signal.SIGTERM)

    def test_started_program_holds_no_descriptor_of_the_caller(self):
        marker = self.path("started")
        self.write("prog.sh", b"#!/bin/sh\necho $$ > '%s'\nexec sleep 300\n" % marker.encode(),
                   0o755)
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        try:
            run = self.run_tool("prog.sh", "copy.sh", pass_fds=(writer,))
        finally:
            os.close(writer)
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertTrue(wait_for(marker))
        try:
            # The end of the pipe comes only when no process holds its writer.
            ready, _, _ = select.select([reader], [], [], 60)
            self.assertEqual(ready, [reader])
            self.assertEqual(os.read(reader, 1), b"")
        finally:
            os.kill(read_pid(marker), signal.SIGTERM)

    def test_hands_a_document_to_the_first_opener_found(self):
        self.write("a.txt", b"text")
        for opener, before in (("xdg-open", []), ("gio", ["open"])):
            self.write_opener("exit 0", opener)
            for destination, argument in (("b.txt", "./b.txt"), ("-b.txt", "./-b.txt"),
                                          ("-", "./-"), ("--", "./--"),
                                          (self.path("c.txt"), self.path("c.txt"))):
                with self.subTest(opener=opener, destination=destination):
                    self.remove_if_there(destination)
                    run = self.run_tool("a.txt", destination)
                    self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
                    self.assertEqual(self.opener_arguments(), before + [argument])

    def test_asks_gio_alone_when_both_openers_are_there(self):
        self.write("a.txt", b"text")
        for gio_answer, stdout, code in ((0, OK, 0), (2, START_FAILED, 4)):
            with self.subTest(gio_answer=gio_answer):
                self.write_opener("exit %d" % gio_answer, "gio")
                self.write_opener('touch "%s.xdg-open"; exit 0' % self.opened)
                self.remove_if_there("b.txt")
                run = self.run_tool("a.txt", "b.txt")
                self.assertRun(run, DELETED + COPING + STARTING + stdout, code)
                self.assertEqual(self.opener_arguments(), ["open", "./b.txt"])
                self.assertFalse(os.path.exists(self.opened + ".xdg-open"))

    def test_hands_an_executable_that_is_no_program_to_the_opener(self):
        self.write("notes.txt", b"just text, marked executable\n", 0o755)
        run = self.run_tool("notes.txt", "copy.txt")
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.opener_arguments(), ["./copy.txt"])

    def test_opener_answers(self):
        # xdg-open answers 4 when the handler it ran failed: it was started. A
        # desktop's own opener, which it hands over to when the environment
        # names that desktop, answers 4 when it refused.
        self.write("a.txt", b"text")
        for opener, answer, desktop, stdout, code in (
                ("xdg-open", 1, {}, START_FAILED, 4),
                ("xdg-open", 2, {}, START_FAILED, 4),
                ("xdg-open", 3, {}, START_FAILED, 4),
                ("xdg-open", 4, {}, OK, 0),
                ("xdg-open", 5, {}, START_FAILED, 4),
                ("xdg-open", 4, {"XDG_CURRENT_DESKTOP": "X-Generic"}, OK, 0),
                ("xdg-open", 4, {"XDG_CURRENT_DESKTOP": "sway"}, OK, 0),
                ("xdg-open", 4, {"XDG_CURRENT_DESKTOP": "KDE"}, START_FAILED, 4),
                ("xdg-open", 4, {"XDG_CURRENT_DESKTOP": "GNOME-Flashback:GNOME"},
                 START_FAILED, 4),
                ("xdg-open", 4, {"XDG_CURRENT_DESKTOP": "sway", "DESKTOP_SESSION": "xfce"},
                 START_FAILED, 4),
                ("xdg-open", 4, {"KDE_FULL_SESSION": "true"}, START_FAILED, 4),
                ("xdg-open", 0, {"XDG_CURRENT_DESKTOP": "KDE"}, OK, 0),
                ("gio", 1, {}, START_FAILED, 4),
                ("gio", 2, {}, START_FAILED, 4),
                ("gio", 4, {}, START_FAILED, 4),
                ("gio", "kill -KILL $$", {}, START_FAILED, 4)):
            with self.subTest(opener=opener, answer=answer, desktop=desktop):
                for stub in os.listdir(self.stubs):
                    os.remove(os.path.join(self.stubs, stub))
                then = answer if isinstance(answer, str) else "exit %d" % answer
                self.write_opener(then, opener)
                self.remove_if_there("b.txt")
                run = self.run_tool("a.txt", "b.txt", env=desktop)
                self.assertRun(run, DELETED + COPING + STARTING + stdout, code)
                self.assertEqual(self.read("b.txt"), b"text")

    def test_answers_hold_when_the_caller_ignores_child_ends(self):
        # With SIGCHLD ignored the system would reap the opener before its
        # answer is read; a refusal must still be one.
        self.write("a.txt", b"text")
        self.write("app", b"#!/bin/sh\nexit 0\n", 0o755)
        for opener, answer, source, stdout, code in (("gio", 2, "a.txt", START_FAILED, 4),
                                                     ("xdg-open", 3, "a.txt", START_FAILED, 4),
                                                     ("gio", 0, "a.txt", OK, 0),
                                                     ("gio", 2, "app", OK, 0)):
            with self.subTest(opener=opener, answer=answer, source=source):
                for stub in os.listdir(self.stubs):
                    os.remove(os.path.join(self.stubs, stub))
                self.write_opener("exit %d" % answer, opener)
                self.remove_if_there("b")
                run = self.run_tool(source, "b", preexec_fn=lambda: signal.signal(
                    signal.SIGCHLD, signal.SIG_IGN))
                self.assertRun(run, DELETED + COPING + STARTING + stdout, code)

    def test_missing_opener(self):
        self.write("a.txt", b"text")
        os.remove(os.path.join(self.stubs, "xdg-open"))
        # An opener in the current folder, reached only by a relative entry.
        self.write("xdg-open", b"#!/bin/sh\ntouch ran\n", 0o755)
        for path in (self.stubs, self.stubs + ":.:"):
            with self.subTest(path=path):
                self.remove_if_there("c.txt")
                run = self.run_tool("a.txt", "c.txt", env={"PATH": path})
                self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
                self.assertEqual(self.read("c.txt"), b"text")
        self.assertFalse(os.path.exists(self.path("ran")))

    def test_opener_still_running_after_the_wait(self):
        # xdg-open may be running the handler in the foreground: accepted. gio
        # answers once the handler is started: one that never answers is stuck.
        self.write("a.txt", b"text")
        for opener, stdout, code in (("xdg-open", OK, 0), ("gio", START_FAILED, 4)):
            with self.subTest(opener=opener):
                for stub in os.listdir(self.stubs):
                    os.remove(os.path.join(self.stubs, stub))
                self.write_opener('echo $$ > "%s.pid"; exec sleep 300' % self.opened, opener)
                self.remove_if_there("b.txt")
                run = self.run_tool("a.txt", "b.txt")
                self.assertRun(run, DELETED + COPING + STARTING + stdout, code)
                os.kill(read_pid(self.opened + ".pid"), signal.SIGTERM)


class UsageTest(ToolTestCase):
    """A sole --help or --version is answered; too few paths get a usage note."""

    def test_help_and_version_touch_nothing(self):
        self.write("--help", b"a file named like the option")
        for option, stdout in (("--help", HELP), ("--version", VERSION)):
            with self.subTest(option):
                self.assertRun(self.run_tool(option), stdout, 0)
                self.assertEqual(sorted(os.listdir(self.folder)), ["--help", "stubs"])
        self.assertFalse(os.path.exists(self.opened))

    def test_too_few_paths_end_with_the_usage_note(self):
        self.write("a.txt", b"contents")
        for arguments, stdout, code in (((), NOT_FOUND, 1),
                                        (("missing",), NOT_FOUND, 1),
                                        (("-h",), NOT_FOUND, 1),
                                        (("/?",), NOT_FOUND, 1),
                                        (("--HELP",), NOT_FOUND, 1),
                                        (("a.txt",), DELETED + COPING + COPY_FAILED, 3)):
            with self.subTest(arguments=arguments):
                self.assertRun(self.run_tool(*arguments), stdout, code, USAGE_NOTE)

    def test_a_file_named_like_an_option_is_still_copied(self):
        # By its path alone (the copy then fails for want of DEST), and with a
        # DEST, where neither argument is an option.
        self.write("--help", b"help file")
        self.write("--version", b"old")
        run = self.run_tool("./--help")
        self.assertRun(run, DELETED + COPING + COPY_FAILED, 3, USAGE_NOTE)
        run = self.run_tool("--help", "--version")
        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("--version"), b"help file")
        self.assertEqual(self.opener_arguments(), ["./--version"])

    def test_an_unwritable_answer_ends_217_and_a_note_is_dropped(self):
        with open("/dev/full", "wb") as full:
            for option in ("--help", "--version"):
                with self.subTest(option):
                    run = self.run_tool(option, stdout=full)
                    self.assertEqual(run.returncode, 217)
                    self.assertRegex(run.stderr, DISK_FULL_REPORT)
            run = self.run_tool(stderr=full)
        self.assertEqual(run.stdout, NOT_FOUND)
        self.assertEqual(run.returncode, 1)


class ProgramNameTest(ToolTestCase):
    """A program runs under any name, and is told the name it runs by.

    Each program leaves NAME.marker beside itself holding the name it was
    started by (argv[0], or the script's own name) and its argument count.
    """

    PROGRAMS = {
        "sh": b"""#!/bin/sh
printf '%s\\n%s\\n' "$0" "$#" > "$0.marker.partial" && mv -- "$0.marker.partial" "$0.marker"
""",
        "python3": b"""#!/usr/bin/env python3
import os
import sys
name = sys.argv[0] + ".marker"
with open(name + ".partial", "w") as file:
    file.write("%s\\n%d\\n" % (sys.argv[0], len(sys.argv) - 1))
os.rename(name + ".partial", name)
""",
    }

    def test_runs_every_kind_of_program_by_every_name(self):
        programs = dict(self.PROGRAMS)
        with open(COMPILED_MARKER, "rb") as file:
            programs["compiled"] = file.read()
        os.mkdir(self.path("sub"))
        for kind, contents in programs.items():
            self.write(kind, contents, 0o755)
            for name in ("-x", "--help", "- x", "plain"):
                for destination in (name, "sub/" + name, self.path("sub/" + name)):
                    with self.subTest(kind=kind, destination=destination):
                        marker = destination + ".marker"
                        self.remove_if_there(destination)
                        self.remove_if_there(marker)
                        run = self.run_tool(kind, destination)
                        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
                        marker = self.path(marker)
                        self.assertTrue(wait_for(marker, 60), "the program never ran")
                        started_as = (destination if destination.startswith("/")
                                      else "./" + destination)
                        with open(marker) as file:
                            self.assertEqual(file.read(), started_as + "\n0\n")
                        if kind == "compiled":
                            # What ps shows and pkill matches: the file's name.
                            with open(self.path(destination + ".comm")) as file:
                                self.assertEqual(file.read(),
                                                 os.path.basename(destination)[:15] + "\n")
        self.assertFalse(os.path.exists(self.opened))


# A second user for the cases where another user shares DEST's folder.
OTHER_USER = 65534
STARTED = DELETED + COPING + STARTING
REFUSED = (STARTED + START_FAILED, EXISTS + STARTED + START_FAILED)
ACCEPTED = (STARTED + OK, EXISTS + STARTED + OK)


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as a second user")
class OtherUsersFolderTest(ToolTestCase):
    """Root runs the tool while another user renames a file of their own
    onto DEST in a tight loop, between the tool's rename and its start too.

    Where that user can change DEST's folder, only a program starts, and it
    is the copy the tool wrote; a script or a document there is refused,
    the copy left in place. Where the folder keeps the copy (sticky, or not
    writable by them), everything starts by its path as always.
    """

    RUNS = 30

    def assertStartRefused(self, run, code, where):
        """Nothing on standard error after a start; after a refusal, why,
        and what to change."""
        if code == 0:
            self.assertEqual(run.stderr, b"", where)
        else:
            self.assertRegex(run.stderr, rb"\Acopylaunch: cannot (start|open) \S+: another "
                             rb"user can change a folder on its path, .*; put it in a folder "
                             rb"that only you and root can change\r\n\Z", where)

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o755)
        with open(COMPILED_MARKER, "rb") as file:
            self.write("program", file.read(), 0o755)
        self.write("script", b'#!/bin/sh\nprintf "%s\\n" "$0" > "$0.marker"\n', 0o755)
        self.write("doc.txt", b"the tool's document\n")
        self.write("secret", b"root's alone\n", 0o600)
        # The other user's own folder, their program, and the note it
        # leaves if it is ever run.
        self.ran = self.path("other-user-ran")
        self.home = self.path("home")
        os.mkdir(self.home)
        os.chown(self.home, OTHER_USER, OTHER_USER)
        theirs = os.path.join(self.home, "program")
        with open(theirs, "w") as file:
            file.write('#!/bin/sh\necho "$0" >> "%s"\n' % self.ran)
        os.chmod(theirs, 0o755)
        os.chown(theirs, OTHER_USER, OTHER_USER)
        # The opener notes what it was handed as well as the name.
        self.write_opener('cat -- "$1" > "%s.content"' % self.opened)

    def folder_of_mode(self, mode):
        name = "drop-%o" % mode
        os.mkdir(self.path(name))
        os.chmod(self.path(name), mode)
        return name

    def swap_in_a_loop(self, folder, name, what):
        """Forks the other user, who puts `what` ("program": a link to their
        program, "link": a symbolic link to root's secret) at folder/name
        over and over until the case ends."""
        destination = self.path(os.path.join(folder, name))
        prepared = os.path.join(self.home, "next")
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setgid(OTHER_USER)
                os.setuid(OTHER_USER)
                while True:
                    try:
                        if what == "program":
                            os.link(os.path.join(self.home, "program"), prepared)
                        else:
                            os.symlink(self.path("secret"), prepared)
                    except OSError:
                        pass
                    try:
                        os.rename(prepared, destination)
                    except OSError:
                        pass
            finally:
                os._exit(0)

        stopped = []

        def stop():
            if not stopped:
                stopped.append(pid)
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        self.addCleanup(stop)
        return stop

    def start_programs(self, folder, source, expected_stdouts, expected_code,
                       through_descriptor=False):
        """RUNS runs of the tool onto folder/dest with the swaps going on;
        answers how many of the tool's copies ran (each names ./folder/dest,
        and the compiled one is named dest in ps)."""
        stop = self.swap_in_a_loop(folder, "dest", "program")
        destination = os.path.join(folder, "dest")
        marker = self.path(destination + ".marker")
        ran = 0
        for number in range(self.RUNS):
            self.remove_if_there(destination + ".marker")
            self.remove_if_there(destination + ".comm")
            run = self.run_tool(source, destination)
            where = "run %d: %r" % (number, run.stdout)
            self.assertIn(run.stdout, expected_stdouts, where)
            self.assertEqual(run.returncode, expected_code, where)
            self.assertStartRefused(run, expected_code, where)
            if expected_code == 0:
                # Read once written whole: the program may still be writing.
                lines = read_lines_written(marker)
                self.assertIsNotNone(lines, where + ": the copy never ran" + (
                    ", the other user's program did" if os.path.exists(self.ran) else ""))
                self.assertEqual(lines[0], "./" + destination, where)
                if source == "program":
                    comm_lines = read_lines_written(self.path(destination + ".comm"))
                    self.assertIsNotNone(comm_lines, where)
                    comm = comm_lines[0] + "\n"
                    # Started through a descriptor, older kernels name the
                    # process by the descriptor's number.
                    self.assertTrue(comm == "dest\n" or (through_descriptor and
                                                         comm.rstrip().isdigit()),
                                    "%s: process name %r" % (where, comm))
                ran += 1
        stop()
        self.assertFalse(os.path.exists(self.ran), "root started the other user's program")
        return ran

    def open_documents(self, folder, expected_stdouts, expected_code):
        stop = self.swap_in_a_loop(folder, "doc.txt", "link")
        destination = os.path.join(folder, "doc.txt")
        for number in range(self.RUNS):
            self.remove_if_there("opened")
            self.remove_if_there("opened.content")
            run = self.run_tool("doc.txt", destination)
            where = "run %d: %r" % (number, run.stdout)
            self.assertIn(run.stdout, expected_stdouts, where)
            self.assertEqual(run.returncode, expected_code, where)
            self.assertStartRefused(run, expected_code, where)
            if expected_code == 0:
                self.assertEqual(self.opener_arguments(), ["./" + destination], where)
                self.assertEqual(self.read("opened.content"), b"the tool's document\n",
                                 where)
            else:
                self.assertFalse(os.path.exists(self.opened), where)
        stop()

    def test_a_folder_they_can_change_starts_only_the_program_written(self):
        for mode in (0o777, 0o775):
            with self.subTest(mode="%o" % mode):
                folder = self.folder_of_mode(mode)
                os.chown(self.path(folder), 0, OTHER_USER)
                self.start_programs(folder, "program", ACCEPTED, 0, through_descriptor=True)
                self.start_programs(folder, "script", REFUSED, 4)
                self.open_documents(folder, REFUSED, 4)

    def test_a_folder_that_keeps_the_copy_starts_everything_by_its_path(self):
        for mode in (0o1777, 0o755):
            with self.subTest(mode="%o" % mode):
                folder = self.folder_of_mode(mode)
                self.start_programs(folder, "program", ACCEPTED, 0)
                # A script's own name is the path: it started by its path.
                self.start_programs(folder, "script", ACCEPTED, 0)
                self.open_documents(folder, ACCEPTED, 0)

    def test_a_refused_start_leaves_the_copy_in_place(self):
        # Without the swaps: every way of naming a folder the other user can
        # change is refused, and a symbolic link that user owns in a sticky
        # folder reaches no further than the folder's own.
        self.folder_of_mode(0o777)
        self.folder_of_mode(0o755)
        sticky = self.folder_of_mode(0o1777)
        os.symlink("drop-777", self.path("to-drop"))
        os.symlink(self.path("drop-755"), self.path(os.path.join(sticky, "theirs")))
        os.lchown(self.path(os.path.join(sticky, "theirs")), OTHER_USER, OTHER_USER)
        for destination in ("drop-777/doc.txt", self.path("drop-777/doc.txt"),
                            "to-drop/doc.txt", "drop-755/../drop-777/doc.txt",
                            os.path.join(sticky, "theirs", "doc.txt")):
            for source in ("doc.txt", "script"):
                with self.subTest(destination=destination, source=source):
                    self.remove_if_there(destination)
                    run = self.run_tool(source, destination)
                    self.assertRun(run, STARTED + START_FAILED, 4)
                    self.assertEqual(self.read(destination), self.read(source))
                    self.assertFalse(os.path.exists(self.opened))
                    self.assertFalse(os.path.exists(self.path(destination + ".marker")))
        # The link's copy went into drop-755.
        run = self.run_tool("doc.txt", "drop-755/doc.txt")
        self.assertRun(run, EXISTS + STARTED + OK, 0)
        self.assertEqual(self.opener_arguments(), ["./drop-755/doc.txt"])


if __name__ == "__main__":
    unittest.main()
