# SPDX-License-Identifier: MIT
"""Every system call of a real run failed in turn, with strace.

A clean run of each scenario is traced first; its count of each system call
(per process and thread of the tool, as strace counts for `when=`) gives the
points. Each point is then a run of its own under
`strace -f -e inject=CALL:error=E:when=N`, with an error the kernel really
returns for that call, and `sweep_outcome.problems()` judges what it left.
Three things are judged more closely: DEST is never unlinked while an old
DEST stood there (it stands until the copy's rename replaces it); a look at
DEST (statx) that found no entry cleared it at once; and a failed look at
DEST's own entry (lstat) is DEST gone when it found no entry (no deletion,
the whole run) and DEST kept, which may be the source, after any other
error.
"""
import collections
import concurrent.futures
import hashlib
import os
import re
import shutil
import tempfile
import unittest

from sweep_outcome import problems, read_or_none, run_captured
from status_lines import (COPING, DELETED, EXISTS,  # after sweep_outcome's path
                          NOT_DELETED, OK, STARTING)

TOOL = os.environ["COPYLAUNCH"]
PROGRAM = os.environ["COPYLAUNCH_POSIX_MARKER"]
STRACE = os.environ.get("COPYLAUNCH_STRACE") or shutil.which("strace")
WORKERS = int(os.environ.get("COPYLAUNCH_SWEEP_WORKERS", os.cpu_count() or 4))
RUN_SECONDS = 60

# The errors each call is failed with. An empty list: the kernel gives that
# call no error a sound caller meets (it fails only on arguments the caller
# chose wrongly), or, for brk, it reports failure by an unchanged break that
# strace cannot give back. A call a clean run makes that is not listed here
# fails the sweep, so that a new call is thought about.
ERRORS = {
    "read": ["EIO", "EINTR"],
    # EINVAL: a read past the page cache (O_DIRECT) the file system refuses.
    "pread64": ["EIO", "EINTR", "EINVAL"],
    "write": ["EIO", "ENOSPC", "EINTR"],
    "pwrite64": ["EIO", "ENOSPC", "EINTR"],
    # EOPNOTSUPP: a file system without unnamed files (O_TMPFILE).
    "openat": ["ENOENT", "EACCES", "EMFILE", "ENOSPC", "EOPNOTSUPP"],
    "open": ["ENOENT", "EACCES", "EMFILE", "ENOSPC"],
    "newfstatat": ["ENOENT", "EACCES", "EIO"],
    "statx": ["ENOENT", "EACCES", "EIO"],
    "fstat": ["EIO"],
    # The opener's words are then lost, nothing else.
    "memfd_create": ["EMFILE", "ENOMEM", "ENOSYS"],
    "fstatfs": ["EIO", "ENOSYS"],
    # The source judged by its path when no descriptor is left for it.
    "statfs": ["ENOENT", "EACCES", "EIO"],
    "readlink": ["ENOENT", "EACCES"],
    # A symbolic link on the way to DEST, read to see where the path leads.
    "readlinkat": ["ENOENT", "EACCES", "EIO"],
    "getcwd": ["ENOENT", "EACCES"],
    # EROFS, EPERM: DEST's folder on a read-only file system, or immutable,
    # which ends the clearing at once.
    "access": ["ENOENT", "EACCES", "EROFS", "EPERM"],
    "unlink": ["EBUSY", "EACCES", "EPERM", "ENOENT"],
    # Naming the written destination: a name that stands already, /proc
    # missing, a full or failing disk.
    "linkat": ["EEXIST", "ENOENT", "ENOSPC", "EIO"],
    "rename": ["EACCES", "EBUSY", "EISDIR", "ENOSPC", "EIO"],
    "renameat": ["EACCES", "EBUSY", "EISDIR", "ENOSPC", "EIO"],
    "renameat2": ["EACCES", "EBUSY", "EISDIR", "ENOSPC", "EIO"],
    "unlinkat": ["EBUSY", "EACCES", "EPERM"],
    # The flushes of the written destination and of its directory.
    "fdatasync": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    "fsync": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    # The room of a copy written past the page cache reserved, and its length
    # cut back to the source's after the last whole page.
    "fallocate": ["ENOSPC", "EOPNOTSUPP", "EIO", "EINTR"],
    "ftruncate": ["EIO", "EINTR"],
    # The writeback started behind the copy: only a start, whose failure the
    # flush then reports.
    "sync_file_range": ["EIO", "ENOSPC", "ENOMEM"],
    # The lock each run holds on its unnamed or hidden file: one another run
    # holds, a file system without locks, a signal.
    "flock": ["EAGAIN", "ENOLCK", "EOPNOTSUPP", "EINTR"],
    # The listing of the destination's directory for the files a dead run
    # left: a failing disk, the directory removed meanwhile.
    "getdents64": ["EIO", "ENOENT"],
    # The kernel releases the descriptor whatever close reports; strace can
    # only skip the call, which leaves open a descriptor no kernel would.
    "close": [],
    # EINVAL: a file system that cannot tell a sparse source's data from its
    # holes (SEEK_DATA). ENXIO, no data past the offset, is an answer that
    # a failure cannot stand for.
    "lseek": ["ESPIPE", "EINVAL"],
    # EINVAL: a file system that refuses reads past the page cache.
    "fcntl": ["EBADF", "EINVAL"],
    # The kernel's copy: another file system, none offered, a full or
    # failing disk.
    "copy_file_range": ["EXDEV", "EOPNOTSUPP", "EINVAL", "ENOSPC", "EIO", "EINTR"],
    # cachestat, which this strace cannot name to fail; a refusal leaves the
    # source counted as cached, the way the warm scenarios run.
    "syscall_0x1c3": [],
    "ioctl": ["ENOTTY"],
    "dup2": ["EBUSY", "EINTR"],
    "mmap": ["ENOMEM"],
    "munmap": ["ENOMEM"],
    "mprotect": ["ENOMEM"],
    "madvise": ["EAGAIN"],
    "futex": ["EINTR", "EAGAIN"],
    "clone": ["EAGAIN", "ENOMEM"],
    "clone3": ["EAGAIN", "ENOMEM"],
    "pipe2": ["EMFILE", "ENFILE"],
    "setsid": ["EPERM"],
    "pidfd_open": ["ENOSYS", "EMFILE"],
    "poll": ["EINTR", "ENOMEM"],
    "wait4": ["EINTR"],
    "close_range": ["ENOSYS"],
    # Listing /proc/self/fd where close_range is missing: the process gone
    # from under its directory, memory short.
    "getdents64": ["ENOENT", "ENOMEM"],
    "getrandom": ["EAGAIN", "ENOSYS"],
    "rseq": ["ENOSYS"],
    "set_robust_list": ["ENOSYS"],
    "sched_getaffinity": ["EINVAL"],
    "brk": [],
    "arch_prctl": [],
    "set_tid_address": [],
    "prlimit64": [],
    "rt_sigaction": [],
    "rt_sigprocmask": [],
    "exit": [],
    "exit_group": [],
    "getpid": [],
    "gettid": [],
    "getuid": [],
    "geteuid": [],
    "getgid": [],
    "getegid": [],
    "getppid": [],
    # The wait for the thread that frees the old DEST to take its descriptor
    # spins a little before it sleeps.
    "sched_yield": [],
}
# Starting what was opened, failed where the child makes it (strace's -P
# keeps the tool's own start out of the count).
EXECVE_ERRORS = ["ENOENT", "EACCES", "ENOMEM", "ETXTBSY"]
# A program in a folder others can change starts through the descriptor of
# the file written; only the child makes the call.
ERRORS["execveat"] = EXECVE_ERRORS + ["ENOSYS"]
# Reads that deliver nothing, as when another process cut the file short.
# strace cannot make a call move fewer bytes than it was asked for: it
# skips the call and gives back the count it was told.
READS = ("read", "pread64")
# A folder that keeps refusing the writes the replacement of DEST needs: the
# retries run out, or end one try before they do.
REFUSED_RUNS = (99, 100)

DOCUMENT = b"The source document.\n" * 40
OLD = b"the old destination, which is longer than nothing\n"
LOADER_REFUSAL = b": error while loading shared libraries: cannot apply additional memory protection"
CALL_LINE = re.compile(r"^(\d+) +([a-z_0-9]+)\(")
EXECVE_LINE = re.compile(r'^(\d+) +(execve)\("([^"]*)"')
# A start through a descriptor, named by its argv[0].
EXECVEAT_LINE = re.compile(r'^(\d+) +(execveat)\(\d+, "", \["([^"]*)"')
RESUMED_EXECVE = re.compile(r"^(\d+) +<\.\.\. (execve|execveat) resumed>")
FUTEX_LINE = re.compile(r"^(\d+) +(futex\(|<\.\.\. futex resumed>)")
WAKE_RETRIES = 5
EXIT_LINE = re.compile(r"^(\d+) +\+\+\+ exited with (\d+) \+\+\+$")
UNLINK_LINE = re.compile(r'^\d+ +unlink\("([^"]*)"')
STATX_LINE = re.compile(r'^\d+ +statx\(AT_FDCWD, "([^"]*)"')
ENTRY_LOOK_FAILED = re.compile(
    r'^\d+ +newfstatat\(AT_FDCWD, "([^"]*)", .*AT_SYMLINK_NOFOLLOW\) = -1 (E[A-Z]+) .*\(INJECTED\)$')


def write_with_holes(file, data, piece=64 << 10):
    """Writes the data, leaving each piece of zeros as a hole."""
    for start in range(0, len(data), piece):
        chunk = data[start:start + piece]
        if chunk.count(0) != len(chunk):
            file.seek(start)
            file.write(chunk)
    file.truncate(len(data))


def sparse_source(big):
    """8 MiB, mostly holes: data at the start, in the middle and near the
    end, and a hole to the end."""
    data = bytearray(8 << 20)
    for start in (0, 4 << 20, (8 << 20) - (256 << 10)):
        data[start:start + (64 << 10)] = big[start:start + (64 << 10)]
    return bytes(data)


class Scenario:
    def __init__(self, name, source, destination, files, stdout="pipe", program=False,
                 cold=False, source_in_memory=False, sparse=False, absent=(),
                 folders=(), links=()):
        self.name = name
        self.source = source
        self.destination = destination
        self.files = files
        self.stdout = stdout
        self.program = program
        # The source's pages dropped from the page cache, so that it is read
        # past the cache; or the source on a tmpfs, another file system than
        # the destination's, so that it streams through the buffers.
        self.cold = cold
        self.source_in_memory = source_in_memory
        # The source written with its runs of zeros left as holes.
        self.sparse = sparse
        # Calls that fail in every run of the scenario, as on a kernel
        # without them; they are not swept.
        self.absent = absent
        # Folders made first, (name, mode), and symbolic links (name, target).
        self.folders = folders
        self.links = links


def scenarios(big):
    with open(PROGRAM, "rb") as file:
        program = file.read()
    return [
        Scenario("new_destination", "doc.txt", "new.txt", {"doc.txt": DOCUMENT}),
        Scenario("old_destination", "doc.txt", "old.txt", {"doc.txt": DOCUMENT, "old.txt": OLD}),
        Scenario("program", "marker", "started", {"marker": program, "started": OLD},
                 program=True),
        # Before Linux 5.11 the child lists /proc/self/fd to mark what it has.
        Scenario("program_without_close_range", "marker", "started",
                 {"marker": program, "started": OLD}, program=True,
                 absent=("close_range",)),
        Scenario("large_file", "big.bin", "big.copy", {"big.bin": big}),
        # An old destination large enough to be freed on a thread of its own.
        Scenario("large_cold_file", "big.bin", "big.copy",
                 {"big.bin": big, "big.copy": big[::-1][:3 << 20]}, cold=True),
        Scenario("large_file_from_memory", "big.bin", "big.copy", {"big.bin": big},
                 source_in_memory=True),
        # A folder others may change: the program starts through the
        # descriptor of the file written.
        Scenario("program_in_a_shared_folder", "marker", "shared/started",
                 {"marker": program, "shared/started": OLD}, program=True,
                 folders=(("shared", 0o777),)),
        # DEST reached through a symbolic link, which the start follows.
        Scenario("through_a_link", "doc.txt", "link/new.txt", {"doc.txt": DOCUMENT},
                 folders=(("sub", 0o755),), links=(("link", "sub"),)),
        # Copied by its data alone, so its holes stay holes.
        Scenario("sparse_file", "sparse.bin", "sparse.copy",
                 {"sparse.bin": sparse_source(big), "sparse.copy": OLD}, sparse=True),
        Scenario("same_file", "doc.txt", "./doc.txt", {"doc.txt": DOCUMENT}),
        Scenario("unreachable_destination", "doc.txt", "missing/new.txt", {"doc.txt": DOCUMENT}),
        Scenario("full_standard_output", "doc.txt", "new.txt", {"doc.txt": DOCUMENT},
                 stdout="/dev/full"),
    ]


class Run:
    """One run of the tool under strace in a folder of its own."""

    def __init__(self, base, scenario, inject=()):
        self.scenario = scenario
        self.folder = tempfile.mkdtemp(dir=base)
        stubs = os.path.join(self.folder, "stubs")
        os.mkdir(stubs)
        self.opener = os.path.join(stubs, "xdg-open")
        with open(self.opener, "w") as file:
            file.write('#!/bin/sh\n: > "%s"\nexit 0\n' % os.path.join(self.folder, "opened"))
        os.chmod(self.opener, 0o755)
        for name, mode in scenario.folders:
            os.mkdir(os.path.join(self.folder, name))
            os.chmod(os.path.join(self.folder, name), mode)
        for name, target in scenario.links:
            os.symlink(target, os.path.join(self.folder, name))
        self.memory_folder = None
        if scenario.source_in_memory:
            self.memory_folder = tempfile.mkdtemp(dir="/dev/shm")
        for name, data in scenario.files.items():
            path = os.path.join(self.folder, name)
            if name == scenario.source and self.memory_folder:
                path = os.path.join(self.memory_folder, name)
                os.symlink(path, os.path.join(self.folder, name))
            with open(path, "wb") as file:
                if scenario.sparse and name == scenario.source:
                    write_with_holes(file, data)
                else:
                    file.write(data)
                if scenario.cold and name == scenario.source:
                    file.flush()
                    os.fsync(file.fileno())
                    os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
            os.chmod(path, 0o755 if scenario.program else 0o644)
        self.trace = os.path.join(self.folder, "trace")
        inject = [part.replace("{folder}", self.folder) for part in inject]
        self.inject = inject
        absent = [part for name in scenario.absent
                  for part in ("-e", "inject=%s:error=ENOSYS" % name)]
        command = [STRACE, "-f", "-q", "-o", self.trace, *absent, *inject,
                   TOOL, scenario.source, scenario.destination]
        self.code, self.stdout, self.stderr = run_captured(
            command, self.folder, {"PATH": stubs}, scenario.stdout, RUN_SECONDS)
        with open(self.trace, errors="replace") as file:
            self.lines = file.read().splitlines()

    def started(self):
        """The paths the tool's children started, each with its exit status
        and the call that started it (execve, or execveat through a
        descriptor, whose path is its argv[0])."""
        # Under -P a run that never reached the path leaves an empty trace.
        if not self.lines:
            return []
        main = self.lines[0].split()[0]
        tried, paths, codes = {}, {}, {}
        for line in self.lines:
            match = EXECVE_LINE.match(line) or EXECVEAT_LINE.match(line)
            if match and match.group(1) != main:
                tried[match.group(1)] = (match.group(3), match.group(2))
            match = match or RESUMED_EXECVE.match(line)
            if match and match.group(1) in tried and line.endswith(" = 0"):
                paths[match.group(1)] = tried[match.group(1)]
            match = EXIT_LINE.match(line)
            if match:
                codes[match.group(1)] = int(match.group(2))
        return [(path, codes.get(pid), call) for pid, (path, call) in paths.items()]

    def counts(self):
        """Calls per name, the most any one process or thread of the tool
        made; a child counts until it starts another program."""
        main = self.lines[0].split()[0]
        per_tracee = collections.defaultdict(collections.Counter)
        self.futex_waits = set()
        done = set()
        for line in self.lines:
            match = CALL_LINE.match(line)
            if not match or match.group(1) in done:
                continue
            pid, name = match.groups()
            if name in ("execve", "execveat"):
                if pid != main and (line.endswith("= 0") or "<unfinished" in line):
                    done.add(pid)
                if name == "execve":
                    continue
            per_tracee[pid][name] += 1
            if name == "futex" and "FUTEX_WAIT" in line:
                self.futex_waits.add(per_tracee[pid][name])
        most = collections.Counter()
        for counter in per_tracee.values():
            for name, count in counter.items():
                most[name] = max(most[name], count)
        return most

    def accepted(self):
        # Under -P the trace holds only the calls on that path, so what was
        # started also leaves a file: the opener its record, the program
        # its marker.
        for left in ("opened", self.scenario.destination + ".marker"):
            if os.path.exists(os.path.join(self.folder, left)):
                return True
        for path, code, _ in self.started():
            if self.scenario.program and path.endswith("/" + self.scenario.destination):
                return True
            if path == self.opener and code == 0:
                return True
        return False

    def problems(self, cut_allowed):
        scenario = self.scenario
        source = scenario.files[scenario.source]
        old = scenario.files.get(os.path.normpath(scenario.destination))
        found = problems(self.stdout, self.stderr, self.code, source,
                         read_or_none(os.path.join(self.folder, scenario.source)), old,
                         read_or_none(os.path.join(self.folder, scenario.destination)),
                         self.accepted(), cut_allowed, scenario.stdout == "pipe",
                         causes_shown=True,
                         # A failed write may be the cause line's own, and a
                         # failed fcntl may have put /dev/null in place of a
                         # standard handle the tool took for closed.
                         cause_required=not any(
                             "inject=write" in rule or "inject=fcntl" in rule
                             for rule in self.inject),
                         replaced_whole=True)
        return found

    def unlinked(self):
        """The paths of the unlink calls, each with whether it was the one
        failed."""
        return [(match.group(1), "(INJECTED)" in line) for line in self.lines
                for match in [UNLINK_LINE.match(line)] if match]

    def old_destination_unlinked(self):
        """Problems when DEST was unlinked although an old DEST stood there."""
        if os.path.normpath(self.scenario.destination) not in self.scenario.files:
            return []
        return ["DEST unlinked: %s" % path for path, _ in self.unlinked()
                if path == self.scenario.destination]

    def cleared_at_once(self):
        """Problems unless a look at DEST that found no entry cleared it: one
        attempt, then the whole run."""
        found = []
        looked = [("(INJECTED)" in line) for line in self.lines
                  for match in [STATX_LINE.match(line)]
                  if match and match.group(1) == self.scenario.destination]
        if True not in looked:
            return found
        if len(looked) != 1:
            found.append("%d looks at DEST after ENOENT" % len(looked))
        whole = EXISTS + DELETED + COPING + STARTING + OK
        if (self.code, self.stdout) != (0, whole):
            found.append("after ENOENT exit status %s and stdout %r" % (self.code, self.stdout))
        return found

    def judged_by_the_entry(self):
        """Problems unless a failed lstat of DEST ended the run as its error
        tells: ENOENT, no such entry, as DEST gone; any other as DEST kept."""
        errors = [match.group(2) for line in self.lines
                  for match in [ENTRY_LOOK_FAILED.match(line)]
                  if match and match.group(1) == self.scenario.destination]
        if not errors:
            return []
        deleted = [path for path, _ in self.unlinked()
                   if path == self.scenario.destination]
        if errors[0] == "ENOENT":
            expected = (0, EXISTS + DELETED + COPING + STARTING + OK)
        else:
            expected = (2, EXISTS + NOT_DELETED)
        if (self.code, self.stdout) == expected and not deleted:
            return []
        return ["after %s on DEST's lstat: %d unlink calls of DEST, exit status %s, "
                "stdout %r; expected none, %d, %r" % (
                    (errors[0], len(deleted), self.code, self.stdout) + expected)]

    def untouched(self):
        """Problems when the run left either file other than it was."""
        scenario = self.scenario
        found = []
        for name in (scenario.source, scenario.destination):
            before = scenario.files.get(os.path.normpath(name))
            if read_or_none(os.path.join(self.folder, name)) != before:
                found.append("%s changed before main" % name)
        return found

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        if self.memory_folder:
            shutil.rmtree(self.memory_folder, ignore_errors=True)


def points(clean):
    """Every injection a clean run's calls give, as strace options."""
    found = []
    for name, count in sorted(clean.counts().items()):
        if name in clean.scenario.absent:
            continue
        if name not in ERRORS:
            raise AssertionError("no errors listed for %s, made %d times" % (name, count))
        for error in ERRORS[name]:
            for when in range(1, count + 1):
                # Only a wait gives EINTR or EAGAIN; a wake never does.
                if name == "futex" and when not in clean.futex_waits:
                    continue
                found.append(["-e", "inject=%s:error=%s:when=%d" % (name, error, when)])
        if name in READS:
            for when in range(1, count + 1):
                found.append(["-e", "inject=%s:retval=0:when=%d" % (name, when)])
        if name == "access":
            for when in range(1, count + 1):
                for times in REFUSED_RUNS:
                    found.append(["-e", "inject=%s:error=EACCES:when=%d..%d" %
                                  (name, when, when + times - 1)])
    for path, _, call in clean.started():
        # A start through a descriptor is failed by its count, with the
        # errors of execveat.
        if call == "execveat":
            continue
        path = os.path.normpath(os.path.join(clean.folder, path))
        for error in EXECVE_ERRORS:
            found.append(["-P", path, "-e", "inject=execve:error=%s:when=1" % error])
    return found


def failed_a_wake(run):
    """True when the failure landed on a futex wake, which the kernel never
    fails so: with threads, which call a count reaches is not fixed."""
    last = {}
    for line in run.lines:
        match = FUTEX_LINE.match(line)
        if not match:
            continue
        pid, call = match.groups()
        if call == "futex(":
            last[pid] = "FUTEX_WAKE" in line
        if "(INJECTED)" in line and last.get(pid):
            return True
    return False


def sweep_one(base, scenario, inject):
    run = Run(base, scenario, inject)
    for _ in range(WAKE_RETRIES):
        if not failed_a_wake(run):
            break
        run.remove()
        run = Run(base, scenario, inject)
    if failed_a_wake(run):
        return inject, []
    try:
        # A failed write of the report, or a standard error seen as closed,
        # leaves only the start of the report, or nothing.
        cut_allowed = any("inject=write" in part or "inject=fcntl" in part for part in inject)
        if (run.code == 127 and run.stderr.startswith(LOADER_REFUSAL) and not run.stdout and
                any("inject=mprotect" in part for part in inject)):
            # The C library's own start-up ends the process before main; the
            # files must still be as they were.
            return inject, run.untouched()
        found = run.problems(cut_allowed)
        found += run.old_destination_unlinked()
        if any("inject=statx:error=ENOENT" in part for part in inject):
            found += run.cleared_at_once()
        found += run.judged_by_the_entry()
        return inject, found
    finally:
        run.remove()


class StraceSweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="strace-sweep-")
        cls.tried = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)
        for name, count in cls.tried.items():
            print("strace sweep: %s: %d points" % (name, count))

    def sweep(self, scenario):
        clean = Run(self.base, scenario)
        self.assertEqual(clean.problems(False), [], "clean run of %s" % scenario.name)
        self.assertEqual(clean.unlinked(), [], "clean run of %s" % scenario.name)
        injections = points(clean)
        # The paths the clean run started are those of its own folder.
        injections = [[part.replace(clean.folder, "{folder}") for part in inject]
                      for inject in injections]
        clean.remove()
        self.tried[scenario.name] = len(injections)
        failures = []
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            jobs = [pool.submit(sweep_one, self.base, scenario, inject)
                    for inject in injections]
            for job in jobs:
                inject, found = job.result()
                if found:
                    failures.append("%s %s: %s" % (scenario.name, " ".join(inject),
                                                   "; ".join(found)))
        self.assertEqual(failures, [], "\n%d of %d points broke:\n%s" % (
            len(failures), len(injections), "\n".join(failures)))


def add_tests():
    for scenario in scenarios(hashlib.shake_256(b"copylaunch").digest(20 * 2**20)):
        def test(self, scenario=scenario):
            self.sweep(scenario)
        setattr(StraceSweepTest, "test_" + scenario.name, test)


add_tests()

if __name__ == "__main__":
    unittest.main()
