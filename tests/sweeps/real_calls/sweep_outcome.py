# SPDX-License-Identifier: MIT
"""What a run of the real tool may leave behind when one call failed.

Both real-call sweeps judge every run with `problems()`: the source kept, the
status lines a run may write, the exit status of its last line, the report
on standard error, and the destination that the outcome allows.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "blackbox"))
from folder_case import read_or_none  # noqa: E402,F401
from status_lines import (COPING, COPY_FAILED, DELETED, EXISTS,  # noqa: E402
                          NOT_DELETED, NOT_FOUND, OK, START_FAILED, STARTING)

# Every whole stdout a run may end with, and its exit status.
FINAL_STATUS = {NOT_FOUND: 1, NOT_DELETED: 2, COPY_FAILED: 3, OK: 0, START_FAILED: 4}
WHOLE_RUNS = {}
for exists in (b"", EXISTS):
    WHOLE_RUNS[NOT_FOUND] = 1
    WHOLE_RUNS[exists + NOT_DELETED] = 2
    WHOLE_RUNS[exists + DELETED + COPING + COPY_FAILED] = 3
    WHOLE_RUNS[exists + DELETED + COPING + STARTING + OK] = 0
    WHOLE_RUNS[exists + DELETED + COPING + STARTING + START_FAILED] = 4

ADDRESS = rb"\$[0-9A-F]{16}"
BACKTRACE_LINE = re.compile(rb"  " + ADDRESS + rb"(  [^\r\n]*)?")
UNHANDLED_HEADING = re.compile(rb"An unhandled exception occurred at " + ADDRESS + rb":")
FAILURE_LINE = re.compile(rb"[A-Za-z]+: [^\r\n]+")
STARTUP_HEADING = re.compile(rb"Runtime error 203 at " + ADDRESS)


def report_problem(stderr, code, cut_allowed):
    """None when stderr is the report of `code` in copylaunch(1)'s form.

    With `cut_allowed` (the failed call could have been a write of the
    report), the start of the report is enough."""
    lines = stderr.split(b"\r\n")
    rest = lines.pop()
    if rest and not cut_allowed:
        return "report does not end with CR LF: %s" % short(stderr)
    if code == 217:
        patterns = [UNHANDLED_HEADING, FAILURE_LINE]
        most_traces = 17
    else:
        patterns = [STARTUP_HEADING]
        most_traces = 10
    traces = 0
    for index, line in enumerate(lines):
        if index < len(patterns):
            if not patterns[index].fullmatch(line):
                return "report line %d is %r" % (index + 1, line)
        elif line == b"" and index == len(lines) - 1:
            return None if 1 <= traces <= most_traces else "report with %d trace lines" % traces
        elif BACKTRACE_LINE.fullmatch(line):
            traces += 1
        else:
            return "report line %d is %r" % (index + 1, line)
    if cut_allowed:
        return None
    return "report cut short: %s" % short(stderr)


# One cause line after a failed step, on a system that shows notes on
# standard error (Linux): "copylaunch: " and the words, CR LF.
CAUSE_LINE = re.compile(rb"copylaunch: [^\r\n]+\r\n")


def problems(stdout, stderr, code, source, source_after, old_destination,
             destination_after, accepted, cut_allowed=False, stdout_seen=True,
             causes_shown=False, cause_required=False, replaced_whole=False):
    """What is wrong with one run; an empty list when the run held.

    `source` and `old_destination` are the bytes before the run (None for no
    file), the `_after` values what is there after it; `accepted` tells
    whether the open request was accepted; `stdout_seen` is False when
    standard output went where it cannot be read back; `replaced_whole` when
    the old destination stands until the whole copy replaces it (Linux), so
    that a failed run leaves it or the whole copy, never a part or nothing."""
    found = []
    if source_after != source:
        found.append("the source changed: %s" % describe(source_after))
    if code in FINAL_STATUS.values():
        if not stdout_seen:
            found.append("exit status %d with no standard output to write to" % code)
        elif WHOLE_RUNS.get(stdout) != code:
            found.append("exit status %d after stdout %s" % (code, short(stdout)))
        cause = causes_shown and code != 0 and CAUSE_LINE.fullmatch(stderr)
        if stderr and not cause:
            found.append("stderr after a status line: %s" % short(stderr))
        if cause_required and code != 0 and stdout_seen and not stderr:
            found.append("exit status %d with no cause on stderr" % code)
    elif code in (217, 203):
        if stdout_seen and not any(run.startswith(stdout) for run in WHOLE_RUNS):
            found.append("stdout %s is no start of a run" % short(stdout))
        if code == 203 and stdout:
            found.append("start-up report after status lines")
        problem = report_problem(stderr, code, cut_allowed)
        if problem:
            found.append(problem)
    else:
        found.append("exit status %s, stderr %s" % (code, short(stderr)))
        return found
    if code in (0, 4) and destination_after != source:
        found.append("after %d the destination is %s" % (code, describe(destination_after)))
    if code in (1, 2) and destination_after != old_destination:
        found.append("after %d the destination is %s" % (code, describe(destination_after)))
    if code in (3, 217, 203) and replaced_whole and destination_after not in (
            old_destination, source):
        found.append("after %d the destination is %s" % (code, describe(destination_after)))
    elif code in (3, 217, 203) and not (
            destination_after is None or destination_after == old_destination or
            source.startswith(destination_after)):
        found.append("after %d the destination is %s" % (code, describe(destination_after)))
    if stdout.endswith(OK) and not accepted:
        found.append("OK although the open request was not accepted")
    return found


def short(data):
    """The bytes for a message, cut after their first 200."""
    return repr(data[:200]) + ("..." if len(data) > 200 else "")


def describe(data):
    return "absent" if data is None else "%d bytes %r" % (len(data), data[:40])


def run_captured(command, folder, environment, stdout_to, seconds, **options):
    """Runs the command with its standard output captured, or sent to the
    named file when stdout_to is not "pipe"; answers its exit status (or a
    timeout's description), standard output and standard error."""
    stdout = subprocess.PIPE if stdout_to == "pipe" else open(stdout_to, "wb")
    try:
        completed = subprocess.run(command, cwd=folder, stdout=stdout,
                                   stderr=subprocess.PIPE, env=environment,
                                   timeout=seconds, **options)
        return completed.returncode, completed.stdout or b"", completed.stderr
    except subprocess.TimeoutExpired as expired:
        return ("timeout after %d s" % seconds, expired.stdout or b"",
                expired.stderr or b"")
    finally:
        if stdout is not subprocess.PIPE:
            stdout.close()
