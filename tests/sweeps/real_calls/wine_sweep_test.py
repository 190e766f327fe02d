# SPDX-License-Identifier: MIT
"""Every call the Windows build imports that can fail, failed in turn.

The tool runs as a test copy whose import directory names the fault shim
(clshim.dll, fault_shim.cpp) in place of kernel32, msvcrt and shell32. A
clean run of each scenario logs every call the shim sees; its count of each
call gives the points. Each point is a run of its own in which the Nth call
of one name fails as the real call fails (each error the shim knows for it,
and for ReadFile and WriteFile one byte short and nothing moved; DeleteFileW
also 99 and 100 times in a row), and `sweep_outcome.problems()` judges what
it left. A failed DeleteFileW is judged more closely: one that found no file
(ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) cleared DEST at that attempt,
and any other is tried again, each run ending as the clean run did unless
all 100 attempts failed; so is a failed FlushFileBuffers, which fails the
copy, and a failed CreateFileW that opens DEST to tell it from the source:
one that found no file (a share's server answers so for a file its client's
cache still shows) is DEST gone, with no deletion and the copy made; any
other keeps DEST, which may be the source. A failed CreateFileW of the hold
on the kept copy (the one asking for attributes alone) lets the start go on
by name: the run ends as the clean run did. A failed GetFileType of the
source refuses it as no file on a disk, before DEST is touched or, in the
copy's own opening, as a failed copy; `problems()` judges both.
"""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from patch_imports import logged_calls, patched_copy
from sweep_outcome import problems, read_or_none, run_captured
from status_lines import (COPING, COPY_FAILED, DELETED, EXISTS,  # after sweep_outcome's path
                          NOT_DELETED, STARTING)

TOOL = os.environ["COPYLAUNCH"]
SHIM = os.environ["COPYLAUNCH_SHIM"]
EMULATOR = os.environ["COPYLAUNCH_EMULATOR"].split("|")
PROGRAM = os.environ["COPYLAUNCH_MARKER_NEW"]
WORKERS = int(os.environ.get("COPYLAUNCH_SWEEP_WORKERS", os.cpu_count() or 4))
RUN_SECONDS = 90
HERE = os.path.dirname(os.path.abspath(__file__))
# A document type that nothing is registered for, and one Wine opens.
UNREGISTERED = ".cltest"
DELETE_RUNS = (99, 100)
DELETE_ATTEMPTS = 100
# What DeleteFileW sets when the name is gone already.
NAME_GONE = ("ERROR_FILE_NOT_FOUND", "ERROR_PATH_NOT_FOUND")
# The access of the opening that holds the kept copy until the shell returns.
FILE_READ_ATTRIBUTES = 0x80

DOCUMENT = b"The source document.\r\n" * 40
OLD = b"the old destination, which is longer than nothing\r\n"


def shim_errors():
    """Name: the errors the shim fails it with, from fault_shim_calls.h, in
    the order CLSHIM_HOW=error0, error1, ... names them."""
    with open(os.path.join(HERE, "fault_shim_calls.h")) as file:
        text = file.read()
    errors = {}
    for match in re.finditer(r"^FAILING\((\w+),\s*\"[^\"]+\",\s*Kind::\w+,\s*[^,]+,"
                             r"\s*([^)]+)\)", text, re.M):
        name, listed = match.groups()
        listed = [error.strip() for error in listed.split(",")]
        errors[name] = listed[:1] + [error for error in listed[1:] if error != "0"]
    return errors


def shim_calls():
    """Name: the ways the shim fails it, from fault_shim_calls.h."""
    with open(os.path.join(HERE, "fault_shim_calls.h")) as file:
        kinds = dict(re.findall(r"^FAILING\((\w+),\s*\"[^\"]+\",\s*Kind::(\w+)",
                                file.read(), re.M))
    ways = {}
    for name, errors in shim_errors().items():
        ways[name] = ["error%d" % index for index in range(len(errors))]
        if kinds[name] in ("kRead", "kWrite"):
            ways[name] += ["short", "nothing"]
    return ways


class Scenario:
    def __init__(self, name, source, destination, files, stdout="pipe", program=False):
        self.name = name
        self.source = source
        self.destination = destination
        self.files = files
        self.stdout = stdout
        self.program = program


def scenarios():
    with open(PROGRAM, "rb") as file:
        program = file.read()
    big = bytes(range(256)) * (20 * 2**20 // 256)
    document = "doc" + UNREGISTERED
    return [
        Scenario("new_destination", document, "new" + UNREGISTERED, {document: DOCUMENT}),
        Scenario("old_destination", document, "old" + UNREGISTERED,
                 {document: DOCUMENT, "old" + UNREGISTERED: OLD}),
        Scenario("program", "new.exe", "app.exe", {"new.exe": program, "app.exe": OLD},
                 program=True),
        Scenario("large_file", "big.bin", "big" + UNREGISTERED, {"big.bin": big}),
        Scenario("same_file", document, ".\\" + document, {document: DOCUMENT}),
        Scenario("unreachable_destination", document, "missing\\new" + UNREGISTERED,
                 {document: DOCUMENT}),
        Scenario("full_standard_output", document, "new" + UNREGISTERED, {document: DOCUMENT},
                 stdout="/dev/full"),
    ]


class Run:
    """One run of the shimmed tool under Wine in a folder of its own."""

    def __init__(self, base, exe, scenario, fail=None):
        self.scenario = scenario
        self.folder = tempfile.mkdtemp(dir=base)
        for name, data in scenario.files.items():
            with open(os.path.join(self.folder, name), "wb") as file:
                file.write(data)
        log = os.path.join(self.folder, "calls.log")
        environment = dict(os.environ, CLSHIM_LOG="Z:" + log.replace("/", "\\"))
        if fail:
            name, at, times, how = fail
            environment.update(CLSHIM_FAIL=name, CLSHIM_AT=str(at), CLSHIM_TIMES=str(times),
                               CLSHIM_HOW=how)
        # Now and then, among hundreds of runs, Wine ends a program it never
        # started with a bare exit status and not a word: the shim, loaded
        # first, then logged no call at all. Such a run is made again, at
        # most twice; a run of the tool always logs its calls.
        for _attempt in range(3):
            self.start(exe, scenario, environment)
            if (self.code == 0 or self.stdout or self.stderr or
                    (os.path.exists(log) and os.path.getsize(log) > 0)):
                break
            print("wine sweep: Wine ended %s with %s before it made a call; run again"
                  % (scenario.name, self.code), file=sys.stderr)
        self.logged = logged_calls(log) if os.path.exists(log) else []
        self.calls = [(call.name, call.result, call.failed) for call in self.logged]

    def start(self, exe, scenario, environment):
        self.code, self.stdout, self.stderr = run_captured(
            EMULATOR + [exe, scenario.source, scenario.destination], self.folder,
            environment, scenario.stdout, RUN_SECONDS, stdin=subprocess.DEVNULL)

    def counts(self):
        return collections.Counter(name for name, _, _ in self.calls)

    def accepted(self):
        return any(name == "ShellExecuteA" and result > 32 and not failed
                   for name, result, failed in self.calls)

    def problems(self, cut_allowed):
        scenario = self.scenario
        destination = os.path.join(self.folder, *scenario.destination.split("\\"))
        found = problems(self.stdout, self.stderr, self.code, scenario.files[scenario.source],
                         read_or_none(os.path.join(self.folder, scenario.source)),
                         scenario.files.get(scenario.destination.split("\\")[-1]),
                         read_or_none(destination), self.accepted(), cut_allowed,
                         scenario.stdout == "pipe")
        return found

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def points(clean):
    ways = shim_calls()
    found = []
    for name, count in sorted(clean.counts().items()):
        for how in ways[name]:
            for at in range(1, count + 1):
                found.append((name, at, 1, how))
        if name == "DeleteFileW":
            for at in range(1, count + 1):
                for times in DELETE_RUNS:
                    found.append((name, at, times, "error0"))
    return found


def deletion_problems(run, clean, fail):
    """Problems with a run whose DeleteFileW failed: the attempts it made
    and how it ended, against the clean run of the scenario."""
    name, _, times, how = fail
    error = shim_errors()[name][int(how[len("error"):])]
    made = clean.counts()["DeleteFileW"]
    if error in NAME_GONE:
        expected = (made, clean.code, clean.stdout)
    elif made + times > DELETE_ATTEMPTS:
        expected = (DELETE_ATTEMPTS, 2, EXISTS + NOT_DELETED)
    else:
        expected = (made + times, clean.code, clean.stdout)
    found = (run.counts()["DeleteFileW"], run.code, run.stdout)
    if found == expected:
        return []
    return ["after %s: %d attempts, exit status %s, stdout %r; expected %d, %s, %r"
            % ((error,) + found + expected)]


def destination_opening(clean):
    """Which CreateFileW of the clean run opens DEST to identify it, or None.
    An identity's opening is followed by GetFinalPathNameByHandleW before the
    next opening or closing; the source's comes first, then DEST's."""
    found, opened = [], 0
    for index, (name, _, _) in enumerate(clean.calls):
        if name != "CreateFileW":
            continue
        opened += 1
        for later, _, _ in clean.calls[index + 1:]:
            if later == "GetFinalPathNameByHandleW":
                found.append(opened)
            if later in ("GetFinalPathNameByHandleW", "CreateFileW", "CloseHandle"):
                break
    return found[1] if len(found) == 2 else None


def identity_problems(run, clean, fail):
    """Problems with a run whose opening of DEST to identify it failed."""
    name, at, _, how = fail
    if name != "CreateFileW" or at != destination_opening(clean):
        return []
    error = shim_errors()[name][int(how[len("error"):])]
    deleted = run.counts()["DeleteFileW"]
    if error in NAME_GONE:
        if deleted == 0 and run.stdout.startswith(EXISTS + DELETED + COPING + STARTING):
            return []
        expected = "DEST gone: no deletion, then the copy and the start"
    else:
        if deleted == 0 and (run.code, run.stdout) == (2, EXISTS + NOT_DELETED):
            return []
        expected = "DEST kept: no deletion, exit status 2"
    return ["after %s on DEST's identity: %d deletions, exit status %s, stdout %r; "
            "expected %s" % (error, deleted, run.code, run.stdout, expected)]


def hold_opening(clean):
    """Which CreateFileW of the clean run opens the kept copy to hold it
    until the shell returns, or None: the one that asks for attributes
    alone."""
    openings = [call for call in clean.logged if call.name == "CreateFileW"]
    for number, call in enumerate(openings, 1):
        if call.second == FILE_READ_ATTRIBUTES:
            return number
    return None


def hold_problems(run, clean, fail):
    """Problems with a run whose opening of the hold failed: the start goes
    on by name, so the run ends as the clean run did."""
    name, at, _, how = fail
    if name != "CreateFileW" or at != hold_opening(clean):
        return []
    if (run.code, run.stdout) == (clean.code, clean.stdout):
        return []
    return ["after %s on the hold: exit status %s, stdout %r; expected %s, %r"
            % (how, run.code, run.stdout, clean.code, clean.stdout)]


def sweep_one(base, exe, scenario, fail, clean):
    run = Run(base, exe, scenario, fail)
    try:
        cut_allowed = fail[0] in ("WriteFile", "GetStdHandle", "GetConsoleMode")
        found = run.problems(cut_allowed)
        if fail[0] == "DeleteFileW":
            found += deletion_problems(run, clean, fail)
        found += identity_problems(run, clean, fail)
        found += hold_problems(run, clean, fail)
        # A copy whose data may not have reached the disk is a failed copy.
        if fail[0] == "FlushFileBuffers" and (run.code, run.stdout) != (
                3, clean.stdout[:clean.stdout.index(COPING)] + COPING + COPY_FAILED):
            found.append("after a failed flush exit status %s, stdout %r" % (
                run.code, run.stdout))
        return fail, found
    finally:
        run.remove()


class WineSweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="wine-sweep-")
        bin_folder = os.path.join(cls.base, "bin")
        os.mkdir(bin_folder)
        cls.exe = os.path.join(bin_folder, "copylaunch.exe")
        renamed = patched_copy(TOOL, cls.exe)
        assert len(renamed) == 3, renamed
        shutil.copy(SHIM, os.path.join(bin_folder, "clshim.dll"))
        cls.tried = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)
        for name, count in cls.tried.items():
            print("wine sweep: %s: %d points" % (name, count))

    def sweep(self, scenario):
        clean = Run(self.base, self.exe, scenario)
        self.assertEqual(clean.problems(False), [], "clean run of %s" % scenario.name)
        self.assertTrue(clean.calls, "the shim logged no call")
        failing = points(clean)
        clean.remove()
        print("wine sweep: %s: calls of a clean run: %s" % (
            scenario.name, " ".join(name for name, _, _ in clean.calls)))
        self.tried[scenario.name] = len(failing)
        failures = []
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            jobs = [pool.submit(sweep_one, self.base, self.exe, scenario, fail, clean)
                    for fail in failing]
            for job in jobs:
                fail, found = job.result()
                if found:
                    failures.append("%s %s#%d x%d %s: %s" % (
                        (scenario.name,) + fail + ("; ".join(found),)))
        self.assertEqual(failures, [], "\n%d of %d points broke:\n%s" % (
            len(failures), len(failing), "\n".join(failures)))


def add_tests():
    for scenario in scenarios():
        def test(self, scenario=scenario):
            self.sweep(scenario)
        setattr(WineSweepTest, "test_" + scenario.name, test)


add_tests()

if __name__ == "__main__":
    unittest.main()
