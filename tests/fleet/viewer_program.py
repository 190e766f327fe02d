# SPDX-License-Identifier: MIT
"""The viewer that the Linux examples deploy: a program that leaves its
process number beside itself and runs until it is stopped."""
import os
import time

# The shell keeps its script open while it runs, so fuser finds it by DEST.
VIEWER = b'#!/bin/sh\necho $$ > "$0.pid.partial"\nmv "$0.pid.partial" "$0.pid"\n' \
         b'while :; do sleep 1; done\n'
WAIT_LIMIT = 30


def running(pid):
    """True while the process runs; a process that ended but was not
    reaped yet counts as ended."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(predicate):
    deadline = time.monotonic() + WAIT_LIMIT
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def write_viewer(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(VIEWER)
    os.chmod(path, 0o755)


def started_viewer(dest, after=None):
    """The process number of the viewer started at DEST, once it is another
    than the one given; None when none starts."""

    def pid():
        try:
            with open(dest + ".pid") as file:
                return int(file.read())
        except FileNotFoundError:
            return None

    return pid() if wait_until(lambda: pid() not in (None, after)) else None
