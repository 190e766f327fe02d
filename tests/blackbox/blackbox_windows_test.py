# SPDX-License-Identifier: MIT
"""Black-box tests of copylaunch.exe on real files, run under Wine.

Every Windows program here runs in one Wine prefix, so one wineserver keeps
the share modes, the deletion rules and the shell's answers between them.
"""
import os
import pty
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from status_lines import (COPING, COPY_FAILED, DELETED, DISK_FULL_REPORT, EXISTS,
                          NOT_DELETED, NOT_FOUND, OK, START_FAILED, STARTING)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from fuse_support import interpreter_with_fuse, why_not_here  # noqa: E402
from stale_fs import StaleMount  # noqa: E402
from usage_texts import HELP, USAGE_NOTE, VERSION  # noqa: E402

TOOL = os.environ["COPYLAUNCH"]
EMULATOR = os.environ["COPYLAUNCH_EMULATOR"].split("|")
MARKER_OLD = os.environ["COPYLAUNCH_MARKER_OLD"]
MARKER_NEW = os.environ["COPYLAUNCH_MARKER_NEW"]
HOLD_FILE = os.environ["COPYLAUNCH_HOLD_FILE"]
START_EXACT = os.environ["COPYLAUNCH_START_EXACT"]

# Long enough for a first run that has to make the Wine prefix.
RUN_LIMIT = 300
WAIT_LIMIT = 60

# No application is registered for this type.
UNREGISTERED = ".cltest"



def windows_path(path):
    """The name Wine's drive Z: gives an absolute Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def wait_for(predicate, limit=WAIT_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class WineCase(unittest.TestCase):
    def hold(self, mode, name, until="stdin"):
        """The helper holding the file in the mode ("exclusive", "write",
        "deletable") until its input closes, or for `until` milliseconds;
        returned once it holds."""
        by_input = until == "stdin"
        holder = subprocess.Popen(EMULATOR + [HOLD_FILE, mode, name, until],
                                  cwd=self.folder,
                                  stdin=subprocess.PIPE if by_input else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE)
        self.addCleanup(holder.wait, RUN_LIMIT)
        self.addCleanup(holder.stdout.close)
        if by_input:
            self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\r\n")
        return holder

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="copylaunch-")
        self.addCleanup(self.remove_folder)

    def remove_folder(self):
        for root, folders, files in os.walk(self.folder):
            for name in folders + files:
                os.chmod(os.path.join(root, name), 0o755, follow_symlinks=False)
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        write_bytes(self.path(name), data)

    def read(self, name):
        return read_bytes(self.path(name))

    def run_windows(self, program, arguments, **options):
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        options.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run(EMULATOR + [program] + list(arguments),
                              cwd=self.folder, timeout=RUN_LIMIT, **options)

    def run_tool(self, *arguments, **options):
        return self.run_windows(TOOL, arguments, **options)

    def assertRun(self, run, stdout, code):
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, code)

    def wait_for_marker(self, program):
        marker = self.path(program + ".marker")
        self.assertTrue(wait_for(lambda: os.path.exists(marker)),
                        "the program did not start")
        return read_bytes(marker).decode("utf-8").split("\n", 1)


class Launching(WineCase):
    def test_program_copied_over_an_older_one_is_started(self):
        self.write("app.exe", read_bytes(MARKER_OLD))
        self.write("new.exe", read_bytes(MARKER_NEW))

        run = self.run_tool("new.exe", "app.exe")

        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read("app.exe"), read_bytes(MARKER_NEW))
        version, command_line = self.wait_for_marker("app.exe")
        self.assertEqual(version, "new")
        # Nothing but the file is handed to the started program.
        self.assertRegex(command_line, r'^\s*("[^"]*app\.exe"|\S*app\.exe)\s*$')
        self.assertFalse(os.path.exists(self.path("new.exe.marker")))

    def test_document_without_registered_application_stays_copied(self):
        self.write("report.bin", b"report\x00\xff\r\n")

        run = self.run_tool("report.bin", "report" + UNREGISTERED)

        self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
        self.assertEqual(self.read("report" + UNREGISTERED), b"report\x00\xff\r\n")
        self.assertEqual(self.read("report.bin"), b"report\x00\xff\r\n")

    def test_copies_empty_large_and_read_only_sources_byte_for_byte(self):
        sources = {
            "empty.bin": b"",
            "page.bin": bytes(range(256)) * 16,
            "large.bin": os.urandom(5 * 1024 * 1024 + 1),
            # Written in steps, each decommitted once written.
            "steps.bin": os.urandom(3 * 8 * 1024 * 1024 + 3),
        }
        for name, data in sources.items():
            self.write(name, data)
        os.chmod(self.path("page.bin"), 0o444)
        for name, data in sources.items():
            with self.subTest(source=name):
                destination = name + UNREGISTERED
                run = self.run_tool(name, destination)
                self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
                self.assertEqual(self.read(destination), data)
                # The copy is an ordinary file, whatever the source was.
                self.assertTrue(os.stat(self.path(destination)).st_mode & stat.S_IWUSR)

    def test_missing_or_unusable_source(self):
        os.mkdir(self.path("folder"))
        for arguments in ([], ["nothing.bin", "out.bin"], ["folder", "out.bin"], ["", "out.bin"]):
            with self.subTest(arguments=arguments):
                self.assertRun(self.run_tool(*arguments), NOT_FOUND, 1)
        self.assertEqual(sorted(os.listdir(self.folder)), ["folder"])

    def test_device_source_is_refused_before_anything_is_deleted(self):
        # NUL opens as a character device; CON has no console here and does
        # not open at all. Either way nothing at DEST is touched.
        for source in ("NUL", "CON"):
            for old in (b"old destination\r\n", None):
                with self.subTest(source=source, destination=old is not None):
                    destination = "%s-%s%s" % (source, old is not None, UNREGISTERED)
                    if old is not None:
                        self.write(destination, old)

                    run = self.run_tool(source, destination)

                    self.assertRun(run, NOT_FOUND, 1)
                    if old is None:
                        self.assertFalse(os.path.exists(self.path(destination)))
                    else:
                        self.assertEqual(self.read(destination), old)

    def test_destination_that_cannot_be_created(self):
        self.write("src.bin", b"payload")
        os.mkdir(self.path("folder"))
        self.write("folder/inside.txt", b"kept")
        for arguments in (["src.bin"], ["src.bin", "folder"], ["src.bin", "missing\\out.bin"]):
            with self.subTest(arguments=arguments):
                run = self.run_tool(*arguments)
                self.assertRun(run, DELETED + COPING + COPY_FAILED, 3)
        self.assertEqual(sorted(os.listdir(self.folder)), ["folder", "src.bin"])
        self.assertEqual(os.listdir(self.path("folder")), ["inside.txt"])


class DestinationClearing(WineCase):
    def test_read_only_destination_is_tried_100_times(self):
        self.write("src.bin", b"new")
        self.write("dst" + UNREGISTERED, b"old")
        os.chmod(self.path("dst" + UNREGISTERED), 0o444)

        run = self.run_tool("src.bin", "dst" + UNREGISTERED)

        self.assertRun(run, EXISTS + NOT_DELETED, 2)
        self.assertEqual(self.read("dst" + UNREGISTERED), b"old")

    def replaced_once_the_holder_lets_go(self, mode):
        """app.exe held by another process for 1.5 s: the clearing waits for
        it, then the new copy takes the name and starts."""
        self.write("app.exe", read_bytes(MARKER_OLD))
        self.write("new.exe", read_bytes(MARKER_NEW))
        holder = self.hold(mode, "app.exe", "1500")

        run = self.run_tool("new.exe", "app.exe")

        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(holder.wait(RUN_LIMIT), 0)
        self.assertEqual(self.read("app.exe"), read_bytes(MARKER_NEW))
        self.assertEqual(self.wait_for_marker("app.exe")[0], "new")

    def test_destination_held_by_another_process_until_it_lets_go(self):
        self.replaced_once_the_holder_lets_go("exclusive")

    def test_deletion_left_pending_by_a_holder_is_waited_for(self):
        # The holder shares deletion, so each DeleteFileW succeeds while the
        # name stands until the holder lets go; only then is it deleted.
        self.replaced_once_the_holder_lets_go("deletable")

    def test_deletion_left_pending_past_the_attempts_fails(self):
        self.write("src.bin", b"new")
        destination = "dst" + UNREGISTERED
        self.write(destination, b"old")
        holder = self.hold("deletable", destination)

        run = self.run_tool("src.bin", destination)

        self.assertRun(run, EXISTS + NOT_DELETED, 2)
        self.assertEqual(self.read(destination), b"old")
        holder.stdin.close()
        self.assertEqual(holder.wait(RUN_LIMIT), 0)
        # The deletions asked for stay pending until the holder lets go, as
        # on Windows: then the name goes.
        self.assertTrue(wait_for(lambda: not os.path.exists(self.path(destination))))


class SharedFiles(WineCase):
    def test_source_another_program_holds_keeps_the_old_destination(self):
        # The copy could not open the source for reading with read sharing,
        # so nothing is deleted: held for writing, or opened sharing nothing.
        cases = (("write", b"old"), ("exclusive", b"old"), ("write", None))
        for number, (mode, old) in enumerate(cases):
            with self.subTest(mode=mode, destination=old is not None):
                destination = "dst%d%s" % (number, UNREGISTERED)
                self.write("src.bin", b"being written")
                if old is not None:
                    self.write(destination, old)
                holder = self.hold(mode, "src.bin")

                run = self.run_tool("src.bin", destination)

                holder.stdin.close()
                self.assertEqual(holder.wait(RUN_LIMIT), 0)
                self.assertRun(run, NOT_FOUND, 1)
                if old is None:
                    self.assertFalse(os.path.exists(self.path(destination)))
                else:
                    self.assertEqual(self.read(destination), old)
                self.assertEqual(self.read("src.bin"), b"being written")


class SameFile(WineCase):
    def test_source_reached_by_another_spelling_is_never_deleted(self):
        self.write("src.bin", b"only copy")
        spellings = ("src.bin", "SRC.BIN", ".\\Src.bin", windows_path(self.path("src.bin")))
        # With a second link elsewhere the entry itself still holds the
        # source's only copy under this name.
        for other_link in (None, "other.bin"):
            if other_link:
                os.link(self.path("src.bin"), self.path(other_link))
            for destination in spellings:
                with self.subTest(destination=destination, other_link=other_link):
                    run = self.run_tool("src.bin", destination)
                    self.assertRun(run, EXISTS + NOT_DELETED, 2)
                    self.assertEqual(self.read("src.bin"), b"only copy")

    def test_another_link_of_the_source_is_replaced_by_a_copy(self):
        self.write("src.bin", b"linked")
        os.link(self.path("src.bin"), self.path("dst" + UNREGISTERED))

        run = self.run_tool("src.bin", "dst" + UNREGISTERED)

        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + START_FAILED, 4)
        self.assertEqual(self.read("src.bin"), b"linked")
        self.assertEqual(self.read("dst" + UNREGISTERED), b"linked")
        self.assertEqual(os.stat(self.path("src.bin")).st_nlink, 1)


class StaleFind(WineCase):
    """A share whose client still finds a DEST that another machine removed:
    helpers/stale_fs.py answers GetFileAttributesW with the file it was,
    while an opening of it to look at it or delete it finds no such file and
    one that creates it makes it anew, as a share's server answers. Needs
    root, /dev/fuse and Debian's python3-fusepy; skipped without them."""

    def setUp(self):
        super().setUp()
        interpreter = interpreter_with_fuse()
        reason = why_not_here(interpreter)
        if reason:
            self.skipTest(reason)
        self.server = self.path("server")
        self.share = self.path("share")
        os.mkdir(self.server)
        self.interpreter = interpreter

    def test_program_another_machine_removed_is_replaced_and_started(self):
        write_bytes(os.path.join(self.server, "app.exe"), read_bytes(MARKER_OLD))
        self.write("new.exe", read_bytes(MARKER_NEW))
        mount = StaleMount(self.interpreter, self.server, self.share, ["app.exe"])
        self.addCleanup(mount.unmount)
        self.assertTrue(os.path.isfile(os.path.join(self.share, "app.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.server, "app.exe")))

        run = self.run_tool("new.exe", "share\\app.exe")

        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(read_bytes(os.path.join(self.server, "app.exe")),
                         read_bytes(MARKER_NEW))
        self.assertEqual(self.wait_for_marker("share/app.exe")[0], "new")


class StandardOutput(WineCase):
    def test_full_standard_output_ends_the_run_with_disk_full(self):
        self.write("src.bin", b"payload")
        with open("/dev/full", "wb") as full:
            run = self.run_tool("src.bin", "dst" + UNREGISTERED, stdout=full)
        self.assertRegex(run.stderr, DISK_FULL_REPORT)
        self.assertEqual(run.returncode, 217)
        # The first line failed, so no later step ran.
        self.assertFalse(os.path.exists(self.path("dst" + UNREGISTERED)))

    def test_closed_standard_output_ends_the_run_with_disk_full(self):
        self.write("src.bin", b"payload")
        run = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + EMULATOR +
                             [TOOL, "src.bin", "dst" + UNREGISTERED],
                             cwd=self.folder, stdin=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, timeout=RUN_LIMIT)
        self.assertRegex(run.stderr, DISK_FULL_REPORT)
        self.assertEqual(run.returncode, 217)
        self.assertFalse(os.path.exists(self.path("dst" + UNREGISTERED)))

    def test_standard_output_to_a_file_gets_the_same_bytes(self):
        self.write("src.bin", b"payload")
        with open(self.path("out.txt"), "wb") as output:
            run = self.run_tool("src.bin", "dst" + UNREGISTERED, stdout=output)
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(self.read("out.txt"), DELETED + COPING + STARTING + START_FAILED)


class CharacterSets(WineCase):
    """Names with characters that no legacy code page holds together."""

    def test_document_names_outside_the_legacy_code_page(self):
        source = "źródło-データ-ж.bin"
        destination = "cel-目的地-ж" + UNREGISTERED
        self.write(source, b"unicode")

        run = self.run_tool(source, destination)

        self.assertRun(run, DELETED + COPING + STARTING + START_FAILED, 4)
        self.assertEqual(self.read(destination), b"unicode")

    def test_program_named_outside_the_legacy_code_page_is_replaced_and_started(self):
        program = os.path.join("фолдер", "プログラム-ж.exe")
        self.write(program, read_bytes(MARKER_OLD))
        self.write("new.exe", read_bytes(MARKER_NEW))

        run = self.run_tool("new.exe", program.replace("/", "\\"))

        self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
        self.assertEqual(self.read(program), read_bytes(MARKER_NEW))
        self.assertEqual(self.wait_for_marker(program)[0], "new")


# Files every command-line case starts with.
COMMAND_LINE_FILES = {
    "src.bin": b"plain source",
    "a b.bin": b"spaced source",
    "ab cd.bin": b"quoted in the middle",
    "ab c.bin": b"doubled quote",
    "sub/src.bin": b"under sub",
    "my files/a b.bin": b"in a spaced folder",
    "ü€.bin": b"high bytes",
    "--help": b"named like the option",
}
FOLDERS = ["out dir"]

LAUNCH_REFUSED = DELETED + COPING + STARTING + START_FAILED

# (name, command line, stdout, exit code, destination made, source it holds)
COMMAND_LINE_CASES = [
    ("plain", "tool src.bin dst.cltest", LAUNCH_REFUSED, 4, "dst.cltest", "src.bin"),
    ("control bytes separate",
     "\x1f\ttool \t\x01src.bin\n\x0bdst.cltest\x1f \x20",
     LAUNCH_REFUSED, 4, "dst.cltest", "src.bin"),
    ("quoted paths with blanks",
     'tool "my files\\a b.bin" "out dir\\c d.cltest"',
     LAUNCH_REFUSED, 4, "out dir/c d.cltest", "my files/a b.bin"),
    ("quotes within a token", 'tool a"b c"d.bin dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "ab cd.bin"),
    ("empty argument counts", 'tool "" src.bin', NOT_FOUND, 1, None, None),
    ("doubled quote keeps the stretch open", 'tool "a""b c.bin" dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "ab c.bin"),
    ("pair then opening quote", 'tool """a b.bin" dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "a b.bin"),
    ("backslash before a quote is ordinary", 'tool "sub\\"src.bin dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "sub/src.bin"),
    ("unclosed quote takes the rest", 'tool "a b.bin',
     DELETED + COPING + COPY_FAILED, 3, None, None),
    ("unclosed quote swallows the destination", 'tool "a b.bin dst.cltest',
     NOT_FOUND, 1, None, None),
    ("quoted program name", '"C:\\Program Files\\tool.exe" src.bin dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "src.bin"),
    ("quotes within the program name", 'to"o l"x src.bin dst.cltest',
     LAUNCH_REFUSED, 4, "dst.cltest", "src.bin"),
    ("further arguments ignored", "tool src.bin dst.cltest more than two",
     LAUNCH_REFUSED, 4, "dst.cltest", "src.bin"),
    ("high bytes kept", "tool ü€.bin dst.cltest",
     LAUNCH_REFUSED, 4, "dst.cltest", "ü€.bin"),
    ("source only", "tool src.bin", DELETED + COPING + COPY_FAILED, 3, None, None),
    ("program name only", "tool", NOT_FOUND, 1, None, None),
    ("empty command line", "", NOT_FOUND, 1, None, None),
    ("separators only", " \t\x1f ", NOT_FOUND, 1, None, None),
    ("help", "tool --help", HELP, 0, None, None),
    ("help as the system's commands ask", "tool /?", HELP, 0, None, None),
    ("version, quoted", 'tool "--version"', VERSION, 0, None, None),
    ("an option is spelled exactly", "tool /HELP", NOT_FOUND, 1, None, None),
    ("an option with a destination is a path", "tool /? dst.cltest",
     NOT_FOUND, 1, None, None),
    ("a file named like an option, with a destination", "tool --help dst.cltest",
     LAUNCH_REFUSED, 4, "dst.cltest", "--help"),
    ("a file named like an option, by its path", "tool .\\--help",
     DELETED + COPING + COPY_FAILED, 3, None, None),
]


class CommandLine(WineCase):
    """The tool started with exact command lines, as no argument vector gives."""

    def test_splitting_rules(self):
        for name, line, stdout, code, made, source in COMMAND_LINE_CASES:
            with self.subTest(name, command_line=line):
                case = tempfile.mkdtemp(dir=self.folder)
                for file, data in COMMAND_LINE_FILES.items():
                    write_bytes(os.path.join(case, file), data)
                for folder in FOLDERS:
                    os.makedirs(os.path.join(case, folder))
                before = self.listing(case)

                run = subprocess.run(
                    EMULATOR + [START_EXACT, windows_path(TOOL), line.encode("utf-8").hex()],
                    cwd=case, stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=RUN_LIMIT)

                self.assertRun(run, stdout, code)
                after = self.listing(case)
                if made is None:
                    self.assertEqual(after, before)
                else:
                    self.assertEqual(after, before | {made})
                    self.assertEqual(read_bytes(os.path.join(case, made)),
                                     COMMAND_LINE_FILES[source])

    def test_no_usage_note_where_standard_error_is_no_console(self):
        # A caller that captures standard error, in a file or a pipe, sees
        # what it always saw: the status line alone.
        for arguments in ([], ["missing.bin"]):
            with self.subTest(arguments=arguments):
                with open(self.path("stderr.txt"), "wb") as error:
                    run = self.run_tool(*arguments, stderr=error)
                self.assertEqual(run.stdout, NOT_FOUND)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(self.read("stderr.txt"), b"")

    def at_a_console(self, *arguments):
        """Runs the tool with standard error on a console; the standard output
        bytes, the exit status, and the console's text."""
        # Wine makes a console of a terminal on standard input and error. The
        # emulator's script keeps standard error aside in a file, so Wine is
        # started here with what the script sets up, once the script has made
        # the prefix.
        self.run_tool("--version")
        environment = dict(os.environ, WINEPREFIX=EMULATOR[-1], WINEDEBUG="-all",
                           WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        controller, terminal = pty.openpty()
        try:
            run = subprocess.Popen(["wine", TOOL, *arguments], cwd=self.folder, env=environment,
                                   stdin=terminal, stdout=subprocess.PIPE,
                                   stderr=terminal)
            os.close(terminal)
            terminal = None
            shown = b""
            deadline = time.monotonic() + RUN_LIMIT
            while time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], 0.2)
                if not ready:
                    if run.poll() is not None:
                        break
                    continue
                try:
                    data = os.read(controller, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not data:
                    break
                shown += data
            stdout, _ = run.communicate(timeout=WAIT_LIMIT)
        finally:
            os.close(controller)
            if terminal is not None:
                os.close(terminal)
        # The console draws with escape sequences of its own, and the terminal
        # turns each line feed into CR LF.
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")
        return stdout, run.returncode, text

    def test_usage_note_at_a_console(self):
        stdout, code, text = self.at_a_console()
        self.assertEqual((stdout, code), (NOT_FOUND, 1))
        self.assertEqual(text, USAGE_NOTE.replace(b"\r", b""))

    def test_the_cause_of_a_failure_at_a_console(self):
        # In the system's own words, FormatMessageW's.
        stdout, code, text = self.at_a_console("missing.bin", "b.bin")
        self.assertEqual((stdout, code), (NOT_FOUND, 1))
        self.assertRegex(text, rb"\Acopylaunch: cannot find missing\.bin: [^\n]+\n\Z")

    @staticmethod
    def listing(folder):
        return {os.path.relpath(os.path.join(root, name), folder)
                for root, _, files in os.walk(folder) for name in files}


if __name__ == "__main__":
    unittest.main()
