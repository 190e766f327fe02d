# SPDX-License-Identifier: MIT
"""Black-box tests of the launch against the desktop's real openers.

The suite makes a throwaway home with data, configuration, cache and runtime
folders of its own, a .desktop handler that runs a marker script, set as the
default for plain text with xdg-mime, and a virtual display. Which opener the
tool finds is chosen by PATH: a folder of links to the system's programs,
without gio for xdg-open, and without a mailcap viewer or browser in both.
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from folder_case import FolderTestCase, wait_for
from program_folder import VIEWERS_AND_BROWSERS, ProgramFolder
from status_lines import COPING, DELETED, OK, START_FAILED, STARTING, assert_stderr

TOOL = os.environ["COPYLAUNCH"]
NEEDED = ("gio", "xdg-open", "xdg-mime", "Xvfb")
MISSING = [name for name in NEEDED if shutil.which(name, path="/usr/bin:/bin") is None]

# Writes its file argument and its process id to $HANDLER_RECORD, then does
# what $HANDLER_THEN asks.
HANDLER = """#!/bin/sh
printf '%s\\n%s\\n' "$1" "$$" > "$HANDLER_RECORD.partial"
mv -- "$HANDLER_RECORD.partial" "$HANDLER_RECORD"
case "$HANDLER_THEN" in
  fail) exit 3 ;;
  stay) exec sleep 300 ;;
esac
exit 0
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Marker handler
Exec=%s %%f
MimeType=text/plain;
NoDisplay=true
"""

# Bytes that no type with a handler matches: application/octet-stream.
UNHANDLED = bytes(range(256)) * 16
LOAD_SECONDS = 120



def start_display():
    """A virtual display and its number, given by the server when it is ready."""
    reader, writer = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0", "640x480x24"],
        pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(writer)
    text = b""
    deadline = time.monotonic() + 60
    while not text.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([reader], [], [], 1.0)
        if ready:
            part = os.read(reader, 64)
            if not part:
                break
            text += part
    os.close(reader)
    if not text.endswith(b"\n"):
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + text.decode().strip()


def start_load():
    """Two busy loops per CPU, each ending by itself after LOAD_SECONDS."""
    loop = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end: pass\n"
    return [subprocess.Popen([sys.executable, "-c", loop % LOAD_SECONDS])
            for _ in range(2 * (os.cpu_count() or 1))]


def end_load(loops):
    for loop in loops:
        loop.kill()
    for loop in loops:
        loop.wait()


@unittest.skipIf(MISSING, "needs " + ", ".join(MISSING) + " (scripts/install-deps.sh)")
class RealOpenerTest(FolderTestCase):
    @classmethod
    def setUpClass(cls):
        home = tempfile.TemporaryDirectory()
        cls.addClassCleanup(home.cleanup)
        cls.home = home.name
        for folder in ("data/applications", "config", "cache", "runtime"):
            os.makedirs(os.path.join(cls.home, folder))
        os.chmod(os.path.join(cls.home, "runtime"), 0o700)
        handler = os.path.join(cls.home, "handler.sh")
        with open(handler, "w") as file:
            file.write(HANDLER)
        os.chmod(handler, 0o755)
        with open(os.path.join(cls.home, "data/applications/marker-handler.desktop"), "w") as file:
            file.write(DESKTOP_ENTRY % handler)

        left_out = VIEWERS_AND_BROWSERS + ("gvfs-open", "kde-open", "kde-open5", "exo-open")
        cls.paths = {}
        for opener, also in (("gio", ()), ("xdg-open", ("gio",))):
            programs = ProgramFolder(left_out + also)
            cls.addClassCleanup(programs.cleanup)
            cls.paths[opener] = programs.path

        server, cls.display = start_display()
        cls.addClassCleanup(server.wait)
        cls.addClassCleanup(server.terminate)

        subprocess.run(["xdg-mime", "default", "marker-handler.desktop", "text/plain"],
                       env=cls.environment("xdg-open"), check=True, timeout=120)
        with open(os.path.join(cls.home, "config/mimeapps.list")) as file:
            assert "text/plain=marker-handler.desktop" in file.read()

    @classmethod
    def environment(cls, opener, display=True):
        environment = {
            "PATH": cls.paths[opener],
            "HOME": cls.home,
            "XDG_DATA_HOME": os.path.join(cls.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(cls.home, "config"),
            "XDG_CACHE_HOME": os.path.join(cls.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(cls.home, "runtime"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
        }
        if display:
            environment["DISPLAY"] = cls.display
        return environment

    def run_tool(self, opener, destination, contents, then="exit", display=True):
        """Runs the tool on a fresh destination, with no handler record yet."""
        for name in (destination, self.record):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        self.write("source", contents)
        environment = self.environment(opener, display)
        environment["HANDLER_RECORD"] = self.record
        environment["HANDLER_THEN"] = then
        return subprocess.run([TOOL, "source", destination], cwd=self.folder,
                              env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def setUp(self):
        super().setUp()
        self.record = self.path("handler-record")

    def handler_record(self):
        """The file the handler was given, resolved, and its process id."""
        self.assertTrue(wait_for(self.record, 60), "the handler never ran")
        with open(self.record) as file:
            given, pid = file.read().splitlines()
        return os.path.realpath(os.path.join(self.folder, given)), int(pid)

    def assertRun(self, run, last_line, code):
        self.assertEqual(run.stdout, DELETED + COPING + STARTING + last_line)
        self.assertEqual(run.returncode, code)
        assert_stderr(self, run.stderr, code)

    def test_opens_what_has_a_handler(self):
        # A handler that fails after starting still means the request was
        # accepted; one that keeps running holds neither the tool nor its output.
        for opener in ("gio", "xdg-open"):
            for then in ("exit", "fail", "stay"):
                for destination in ("notes.txt", "-notes.txt", self.path("full.txt")):
                    with self.subTest(opener=opener, then=then, destination=destination):
                        run = self.run_tool(opener, destination, b"some text\n", then)
                        self.assertRun(run, OK, 0)
                        given, pid = self.handler_record()
                        self.assertEqual(given, os.path.realpath(self.path(destination)))
                        if then == "stay":
                            os.kill(pid, 0)
                            os.kill(pid, signal.SIGTERM)

    def test_refuses_what_nothing_handles(self):
        for opener in ("gio", "xdg-open"):
            for loaded in (False, True):
                with self.subTest(opener=opener, every_cpu_busy=loaded):
                    loops = start_load() if loaded else []
                    try:
                        runs = [self.run_tool(opener, "data.bin", UNHANDLED)
                                for _ in range(3 if loaded else 1)]
                    finally:
                        end_load(loops)
                    for run in runs:
                        self.assertRun(run, START_FAILED, 4)
                    self.assertEqual(self.read("data.bin"), UNHANDLED)
                    self.assertFalse(os.path.exists(self.record))

    def test_without_a_display(self):
        # gio starts the handler without one; xdg-open, with no mailcap viewer
        # and no text browser to fall back on, refuses.
        for opener, last_line, code in (("gio", OK, 0), ("xdg-open", START_FAILED, 4)):
            with self.subTest(opener=opener):
                run = self.run_tool(opener, "notes.txt", b"some text\n", display=False)
                self.assertRun(run, last_line, code)
                self.assertEqual(self.read("notes.txt"), b"some text\n")
                if code == 0:
                    self.assertEqual(self.handler_record()[0], self.path("notes.txt"))
                else:
                    self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main()
