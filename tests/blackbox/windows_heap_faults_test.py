# SPDX-License-Identifier: MIT
"""Heap allocations failing in the Windows tool, one point at a time, under Wine.

A test copy of copylaunch.exe (the same objects, linked with
helpers/failing_heap.cpp) fails the Nth heap allocation made from main on,
the C++ runtime's own included, alone or together with the next one (the
allocation of the exception that tells of the first). The points are counted
from a clean run. Whatever fails, the run ends as the manual says: 203 with
the start-up report while the command line is taken, 3 inside the copy, 217
with the report elsewhere; never a crash, "terminate called" or a silent
exit; and the source keeps its bytes.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from status_lines import (COPING, COPY_FAILED, DELETED, EXISTS, NOT_DELETED,
                          START_FAILED, STARTING)

TOOL = os.environ["COPYLAUNCH_FAILING_HEAP"]
EMULATOR = os.environ["COPYLAUNCH_EMULATOR"].split("|")
RUN_LIMIT = 300
JOBS = 4

ADDRESS_LINES = rb"(  \$[0-9A-F]{16}\r\n)"
STARTUP_REPORT = re.compile(
    rb"Runtime error 203 at \$[0-9A-F]{16}\r\n" + ADDRESS_LINES +
    rb"{1,10}\r\n\Z")
OUT_OF_MEMORY_REPORT = re.compile(
    rb"An unhandled exception occurred at \$[0-9A-F]{16}:\r\n"
    rb"OutOfMemoryFailure: Out of memory\r\n" + ADDRESS_LINES +
    rb"{1,17}\r\n\Z")

SOURCE = b"MZ a program that is long enough to be read in one part" * 40
OLD = b"an older copy"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Scenario:
    """The files of one run, made afresh in a folder of its own."""

    def __init__(self, name, same_file):
        self.name = name
        self.same_file = same_file

    def prepare(self, folder):
        # Long names: converting them to UTF-16 takes the heap.
        source = os.path.join(folder, "the source program of the run.cltest")
        with open(source, "wb") as file:
            file.write(SOURCE)
        if self.same_file:
            destination = os.path.join(folder, ".",
                                       "the source program of the run.cltest")
        else:
            destination = os.path.join(folder, "the fresh copy of the run.cltest")
            with open(destination, "wb") as file:
                file.write(OLD)
        return source, destination


SCENARIOS = [
    Scenario("an old destination, a type nothing opens", False),
    Scenario("the source spelled another way", True),
]


def run_once(scenario, number, count, log=False):
    folder = tempfile.mkdtemp(prefix="copylaunch-heap-")
    try:
        source, destination = scenario.prepare(folder)
        environment = dict(os.environ)
        environment["COPYLAUNCH_FAIL_ALLOCATION"] = str(number)
        environment["COPYLAUNCH_FAIL_COUNT"] = str(count)
        log_path = os.path.join(folder, "allocations.log")
        if log:
            environment["COPYLAUNCH_ALLOCATION_LOG"] = windows_path(log_path)
        run = subprocess.run(
            EMULATOR + [TOOL, windows_path(source), windows_path(destination)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=environment, timeout=RUN_LIMIT)
        with open(source, "rb") as file:
            source_after = file.read()
        lines = []
        if log:
            with open(log_path) as file:
                lines = file.read().split("\n")
        return run, source_after, lines
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def broken(road, run, source_after):
    """What the run broke, each as one sentence."""
    found = []
    out, err, status = run.stdout, run.stderr, run.returncode
    if source_after != SOURCE:
        found.append("the source lost its bytes")
    if status == 203:
        if out != b"" or not STARTUP_REPORT.match(err):
            found.append("203 without the start-up report alone")
    elif status == 217:
        if not OUT_OF_MEMORY_REPORT.match(err):
            found.append("217 without the out-of-memory report")
        if not road.stdout.startswith(out) or out == road.stdout:
            found.append("217 after lines the road never writes")
    elif status == 3 and road.stdout.startswith(EXISTS + DELETED + COPING):
        if out != EXISTS + DELETED + COPING + COPY_FAILED or err != b"":
            found.append("3 without the copy's failure line alone")
    elif status == road.returncode:
        if out != road.stdout or err != b"":
            found.append("the road's exit status with other lines")
    else:
        found.append("exit status %d is none this failure allows" % status)
    return found


class FailingHeap(unittest.TestCase):
    def test_every_failing_allocation_ends_as_documented(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario.name):
                road, source_after, log = run_once(scenario, 0, 0, log=True)
                expected = (EXISTS + NOT_DELETED if scenario.same_file else
                            EXISTS + DELETED + COPING + STARTING + START_FAILED)
                self.assertEqual(road.stdout, expected)
                self.assertEqual(road.stderr, b"")
                self.assertEqual(source_after, SOURCE)
                points = log.count("made")
                print("%s: %d allocations from main on, %d before it" %
                      (scenario.name, points, log.count("before main")))
                self.assertGreater(points, 0)

                tries = [(number, count) for number in range(1, points + 1)
                         for count in (1, 2)]
                with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
                    results = list(pool.map(
                        lambda point: run_once(scenario, *point), tries))
                failures = []
                statuses = set()
                for (number, count), (run, source_after, _) in zip(tries,
                                                                   results):
                    statuses.add(run.returncode)
                    for sentence in broken(road, run, source_after):
                        failures.append(
                            "allocation %d (%d failing): exit %d: %s\n"
                            "stdout %r\nstderr %r" %
                            (number, count, run.returncode, sentence,
                             run.stdout[-300:], run.stderr[-300:]))
                print("%s: %d points tried, %d held, exit statuses %s" %
                      (scenario.name, len(tries), len(tries) - len(failures),
                       sorted(statuses)))
                self.assertEqual(failures, [])
                # The command line is taken on the heap: its failures are 203.
                self.assertIn(203, statuses)


if __name__ == "__main__":
    unittest.main()
