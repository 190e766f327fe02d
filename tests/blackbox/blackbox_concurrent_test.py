# SPDX-License-Identifier: MIT
"""Two runs of the tool onto one destination at once, round after round.

Whatever the two runs do to each other, every run that says OK has started a
complete copy (of its own source or of the other run's), nothing started
ever runs a cut or mixed file, and the destination ends as one of the two
sources. The programs started report what they ran as: see
helpers/self_check.cpp. COPYLAUNCH_EMULATOR, when set, runs the tool (a
Windows build) under Wine.
"""
import collections
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest

from status_lines import COPING, COPY_FAILED, DELETED, EXISTS, NOT_DELETED, OK, START_FAILED, STARTING

TOOL = os.environ["COPYLAUNCH"]
EMULATOR = [word for word in os.environ.get("COPYLAUNCH_EMULATOR", "").split("|") if word]
PROGRAMS = {"a": os.environ["COPYLAUNCH_SELF_CHECK_A"], "b": os.environ["COPYLAUNCH_SELF_CHECK_B"]}
ROUNDS = 50
REPORT_LIMIT = 60 if EMULATOR else 10
DESTINATION = "dest.exe" if EMULATOR else "dest"

# A run that clears and copies, then either starts the copy or cannot start
# what stands there now.
CLEARED = (DELETED + COPING + STARTING, EXISTS + DELETED + COPING + STARTING)
OUTCOMES = {0: OK, 2: NOT_DELETED, 3: COPY_FAILED, 4: START_FAILED}


def fnv1a(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % value


def shown_path(path):
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def script(build):
    """A script that notes its start and, as its last line, its end; the
    padding between makes the copy long enough for two runs to meet."""
    padding = ("# %s\n" % (build * 70)) * 16000
    # Each note is written under another name first, so a reader never
    # sees it empty.
    note = 'echo %s > "$SELF_CHECK_REPORTS/$$.%s.partial" && ' \
           'mv "$SELF_CHECK_REPORTS/$$.%s.partial" "$SELF_CHECK_REPORTS/$$.%s"\n'
    return ("#!/bin/sh\n" + note % (build, "start", "start", "start") + padding +
            note % (build, "end", "end", "end")).encode()


class TwoRunsAtOnce(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="copylaunch-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.reports = os.path.join(self.folder, "reports")
        os.mkdir(self.reports)
        # The openers refuse: a run that says OK has started a program itself.
        self.stubs = os.path.join(self.folder, "stubs")
        os.mkdir(self.stubs)
        for opener in ("gio", "xdg-open"):
            with open(os.path.join(self.stubs, opener), "w") as file:
                file.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(self.stubs, opener), 0o755)
        self.environment = dict(os.environ)
        self.environment["PATH"] = self.stubs + ":/usr/bin:/bin"
        self.environment["SELF_CHECK_REPORTS"] = shown_path(self.reports)
        self.codes = collections.Counter()

    def start_tool(self, source, destination):
        return subprocess.Popen(EMULATOR + [TOOL, source, destination], cwd=self.folder,
                                env=self.environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_rounds(self, sources, count_started, check_started, all_start=True):
        digests = {hashlib.sha256(data).digest() for data in sources.values()}
        for name, data in sources.items():
            with open(os.path.join(self.folder, name), "wb") as file:
                file.write(data)
            os.chmod(os.path.join(self.folder, name), 0o755)
        names = sorted(sources)
        for round_number in range(ROUNDS):
            runs = [self.start_tool(name, DESTINATION) for name in names]
            said_ok = 0
            for run in runs:
                stdout, stderr = run.communicate(timeout=300)
                where = "round %d: %r" % (round_number, stdout)
                self.codes[run.returncode] += 1
                self.assertEqual(stderr, b"", where)
                self.assertIn(run.returncode, OUTCOMES, where)
                if run.returncode == 2:
                    self.assertIn(stdout, (EXISTS + NOT_DELETED,), where)
                elif run.returncode == 3:
                    self.assertIn(stdout, tuple(line[:-len(STARTING)] + COPY_FAILED
                                                for line in CLEARED), where)
                else:
                    self.assertIn(stdout, tuple(line + OUTCOMES[run.returncode]
                                                for line in CLEARED), where)
                said_ok += run.returncode == 0
            # Every run that said OK started a program; wait for their reports.
            deadline = time.monotonic() + REPORT_LIMIT
            while count_started() < said_ok and time.monotonic() < deadline:
                time.sleep(0.01)
            started = count_started()
            if all_start:
                self.assertEqual(started, said_ok, "round %d" % round_number)
            else:
                # An interpreter opens its script by name after the exec: the
                # other run's clearing may have taken the name away by then.
                self.assertLessEqual(started, said_ok, "round %d" % round_number)
                self.codes["OK, the script gone before its interpreter read it"] += (
                    said_ok - started)
            check_started(round_number)
            try:
                with open(os.path.join(self.folder, DESTINATION), "rb") as file:
                    data = file.read()
            except FileNotFoundError:
                if not EMULATOR:
                    raise
                # Windows writes the destination at its path: a run that
                # cleared it and then failed to create it leaves none. A
                # deletion that meets the other run's program while it is
                # being loaded is left pending: the name goes when that
                # program ends, after both runs did.
                self.assertLess(said_ok, len(runs), "round %d: no destination" % round_number)
                self.codes["round ended with no destination"] += 1
                self.clear_reports()
                continue
            self.assertIn(hashlib.sha256(data).digest(), digests,
                          "round %d: the destination is neither source" % round_number)
            self.clear_reports()
        print("\n%s: exit codes over %d runs: %s" % (self.id(), 2 * ROUNDS, dict(self.codes)),
              file=sys.stderr)

    def clear_reports(self):
        for name in os.listdir(self.reports):
            os.remove(os.path.join(self.reports, name))

    def reports_of(self, ending):
        return sorted(name for name in os.listdir(self.reports) if name.endswith(ending))

    def test_two_compiled_programs(self):
        sources = {}
        for build, program in PROGRAMS.items():
            with open(program, "rb") as file:
                sources[build + (".exe" if EMULATOR else ".bin")] = file.read()
        hashes = {fnv1a(data): name[0] for name, data in sources.items()}

        def check_started(round_number):
            for name in self.reports_of(".report"):
                with open(os.path.join(self.reports, name)) as file:
                    build, digest, _ = file.read().split()
                self.assertEqual(hashes.get(digest), build,
                                 "round %d: a program ran from a file that is neither build"
                                 % round_number)

        self.run_rounds(sources, lambda: len(self.reports_of(".report")), check_started)
        if not EMULATOR:
            self.assertNotIn(3, self.codes, "a run failed to copy")
            self.assertNotIn(2, self.codes, "a run failed to clear")

    @unittest.skipIf(EMULATOR, "scripts are started on POSIX systems")
    def test_two_scripts(self):
        sources = {"a.sh": script("a"), "b.sh": script("b")}

        def check_started(round_number):
            deadline = time.monotonic() + REPORT_LIMIT
            while (len(self.reports_of(".end")) < len(self.reports_of(".start"))
                   and time.monotonic() < deadline):
                time.sleep(0.01)
            starts = self.reports_of(".start")
            self.assertEqual([name[:-6] for name in starts],
                             [name[:-4] for name in self.reports_of(".end")],
                             "round %d: a script was cut short" % round_number)
            for name in starts:
                with open(os.path.join(self.reports, name)) as start:
                    with open(os.path.join(self.reports, name[:-6] + ".end")) as end:
                        self.assertEqual(start.read(), end.read(),
                                         "round %d: a script ran mixed" % round_number)

        self.run_rounds(sources, lambda: len(self.reports_of(".start")), check_started,
                        all_start=False)
        self.assertNotIn(3, self.codes, "a run failed to copy")
        self.assertNotIn(2, self.codes, "a run failed to clear")


if __name__ == "__main__":
    unittest.main()
