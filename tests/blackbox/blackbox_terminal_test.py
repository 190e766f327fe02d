# SPDX-License-Identifier: MIT
"""Black-box tests of the tool run from an interactive shell on a terminal.

Each case starts bash on a fresh pseudo-terminal, runs the tool there as a
user would, and then types the next command at the prompt. Whatever the tool
started must leave that line to the shell, whole, and leave the terminal's
modes as they were.
"""
import os
import pty
import re
import select
import shlex
import shutil
import signal
import time
import unittest

from folder_case import FolderTestCase, wait_for
from program_folder import VIEWERS_AND_BROWSERS, ProgramFolder
from status_lines import COPING, DELETED, OK, START_FAILED, STARTING

TOOL = os.environ["COPYLAUNCH"]
NEEDED = ("bash", "stty", "xdg-open", "run-mailcap", "less")
MISSING = [name for name in NEEDED if shutil.which(name, path="/usr/bin:/bin") is None]

# Reads one line from its standard input and says what it got.
READS_A_LINE = """#!/bin/sh
if IFS= read -r line; then
  printf 'read: %s\\n' "$line" > "$0.record"
else
  echo 'end of input' > "$0.record"
fi
"""

# Prints a line every second for a few seconds, then ends by itself.
PRINTS_EVERY_SECOND = """#!/bin/sh
for tick in 1 2 3; do
  sleep 1
  echo "tick-$tick"
done
echo ended > "$0.record"
"""

# The line typed at the prompt once the tool has returned; the shell prints
# it with the sum worked out, so its echo while typing never matches.
TYPED = 'echo "typed-$((6*7))-abcdefghijklmnopqrstuvwxyz0123456789"\n'
TYPED_RAN = b"typed-42-abcdefghijklmnopqrstuvwxyz0123456789\r\n"


def on_terminal(lines):
    """The bytes the tool's lines show on a terminal, which adds a CR to LF."""
    return lines.replace(b"\r\n", b"\r\r\n")


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING) + " (scripts/install-deps.sh)")
class CallersTerminalTest(FolderTestCase):
    @classmethod
    def setUpClass(cls):
        # xdg-open in its generic mode, with no gio, no display and no text
        # browser: a document goes to run-mailcap, whose only rule for text
        # runs less on a terminal.
        programs = ProgramFolder(tuple(name for name in VIEWERS_AND_BROWSERS
                                       if name != "run-mailcap")
                                 + ("gio", "gvfs-open", "kde-open", "kde-open5", "exo-open"))
        cls.addClassCleanup(programs.cleanup)
        cls.programs = programs.path

    def setUp(self):
        super().setUp()
        home = self.path("home")
        for folder in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(home, folder))
        os.chmod(os.path.join(home, "runtime"), 0o700)
        mailcap = os.path.join(home, ".mailcap")
        with open(mailcap, "w") as file:
            file.write("text/plain; less '%s'; needsterminal\n")
        environment = {
            "PATH": self.programs,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "MAILCAPS": mailcap,
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "PS1": "$ ",
            # bash saves its history on hang-up by writing a new file and
            # renaming it over HISTFILE: as root, HISTFILE=/dev/null would
            # put a regular file in place of the device.
            "HISTFILE": os.path.join(home, "history"),
        }
        self.environment = environment
        self.shell = None

    def start_shell(self):
        """A fresh interactive shell on a terminal of its own."""
        if self.shell is None:
            self.addCleanup(self.end_shell)
        else:
            self.end_shell()
        pid, self.terminal = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.folder)
                os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"],
                          self.environment)
            finally:
                os._exit(127)
        self.shell = pid
        self.shown = b""

    def end_shell(self):
        # The hang-up also ends what still reads the terminal.
        os.close(self.terminal)
        try:
            os.kill(self.shell, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.shell, 0)

    def type(self, text):
        os.write(self.terminal, text.encode())

    def wait_shown(self, pattern, seconds=30.0):
        """The match of the pattern in what the terminal has shown so far."""
        deadline = time.monotonic() + seconds
        while True:
            found = re.search(pattern, self.shown)
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail("never shown: %r; the terminal showed:\n%r" % (pattern, self.shown))
            ready, _, _ = select.select([self.terminal], [], [], left)
            if ready:
                try:
                    self.shown += os.read(self.terminal, 4096)
                except OSError:
                    self.fail("the terminal went away; it showed:\n%r" % self.shown)

    def modes(self, name):
        """The terminal's modes, as stty shows them to a command of the shell."""
        self.type('stty -a > %s; echo "modes-$((1+1))"\n' % name)
        self.wait_shown(rb"modes-2\r\n")
        self.shown = b""
        with open(self.path(name)) as file:
            return file.read()

    def run_at_the_prompt(self, destination):
        """Runs the tool from a fresh shell; answers the terminal's modes
        before, the tool's exit code and what it showed."""
        self.start_shell()
        before = self.modes("modes-before")
        self.type('%s source %s; echo "tool-exit=$?"\n'
                  % (shlex.quote(TOOL), shlex.quote(destination)))
        code = int(self.wait_shown(rb"tool-exit=(\d+)\r\n").group(1))
        shown = self.shown
        self.type(TYPED)
        self.wait_shown(re.escape(TYPED_RAN), seconds=10)
        return before, code, shown

    def assertTerminalIsTheUsers(self, before):
        self.assertEqual(self.modes("modes-after"), before)

    def test_a_started_program_never_reads_the_terminal(self):
        # One that reads gets the end of its input at once and ends; one that
        # prints keeps its output on the terminal, as a background job does.
        for script, record, extra in ((READS_A_LINE, "end of input\n", []),
                                      (PRINTS_EVERY_SECOND, "ended\n",
                                       [b"tick-1\r\n", b"tick-2\r\n", b"tick-3\r\n"])):
            with self.subTest(record=record):
                self.write("source", script.encode(), 0o755)
                for name in ("program", "program.record"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                before, code, shown = self.run_at_the_prompt("program")
                self.assertEqual(code, 0)
                self.assertIn(on_terminal(DELETED + COPING + STARTING + OK), shown)
                self.assertTrue(wait_for(self.path("program.record"), 15),
                                "the started program did not end")
                self.assertEqual(self.read("program.record").decode(), record)
                for line in extra:
                    self.wait_shown(re.escape(line), seconds=10)
                self.assertTerminalIsTheUsers(before)

    def test_a_handler_that_needs_a_terminal_does_not_get_the_callers(self):
        # run-mailcap finds no terminal for less, xdg-open no other way to open
        # the text, and the tool reports the refusal.
        self.write("source", b"a line of text\n" * 200)
        before, code, shown = self.run_at_the_prompt("notes.txt")
        self.assertEqual(code, 4)
        self.assertIn(on_terminal(DELETED + COPING + STARTING + START_FAILED), shown)
        self.assertTerminalIsTheUsers(before)
        self.assertEqual(self.read("notes.txt"), b"a line of text\n" * 200)


if __name__ == "__main__":
    unittest.main()
