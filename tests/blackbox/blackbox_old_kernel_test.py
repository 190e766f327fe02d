# SPDX-License-Identifier: MIT
"""The built tool as Linux 4.18 (RHEL 8) runs it, the oldest kernel it claims.

`without_calls` (helpers/without_calls.cpp) sets a seccomp filter that makes
each system call the tool uses that is newer than 4.18 answer as a kernel
without it would, and then runs the tool. Each such call alone, and all of
them at once, must give the same status lines, the same exit code, a whole
destination and a started destination. The child that starts the
destination is counted by strace: without close_range it marks only the
descriptors it has, at the highest RLIMIT_NOFILE the machine allows.
"""
import errno
import hashlib
import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

from folder_case import FolderTestCase, wait_for
from status_lines import COPING, DELETED, EXISTS, OK, STARTING, assert_stderr

TOOL = os.environ["COPYLAUNCH"]
PROGRAM = os.environ["COPYLAUNCH_POSIX_MARKER"]
WITHOUT_CALLS = os.environ["COPYLAUNCH_WITHOUT_CALLS"]
STRACE = os.environ.get("COPYLAUNCH_STRACE") or shutil.which("strace")

# Each newer call, as the kernels before it answer it. copy_file_range is
# older than 4.18, but across file systems only from 5.3 and not on every
# file system; FICLONE and O_TMPFILE are what a file system may not offer;
# MADV_HUGEPAGE is refused by a kernel built without transparent huge pages.
ABSENT = {
    "close_range": ["close_range=ENOSYS"],
    # 5.9 and 5.10 have close_range without its close-on-exec flag.
    "close_range_without_cloexec": ["close_range=EINVAL"],
    "copy_file_range_ENOSYS": ["copy_file_range=ENOSYS"],
    "copy_file_range_EXDEV": ["copy_file_range=EXDEV"],
    "copy_file_range_EINVAL": ["copy_file_range=EINVAL"],
    "copy_file_range_EOPNOTSUPP": ["copy_file_range=EOPNOTSUPP"],
    "cachestat": ["cachestat=ENOSYS"],
    "clone3": ["clone3=ENOSYS"],
    "pidfd_open": ["pidfd_open=ENOSYS"],
    "statx": ["statx=ENOSYS"],
    "o_tmpfile": ["tmpfile=EOPNOTSUPP"],
    "ficlone": ["ficlone=EOPNOTSUPP"],
    "madv_hugepage": ["hugepage=EINVAL"],
    "seek_data": ["seek_data=EINVAL"],
}
EVERY_OTHER = ["close_range=ENOSYS", "cachestat=ENOSYS", "clone3=ENOSYS",
               "pidfd_open=ENOSYS", "statx=ENOSYS", "tmpfile=EOPNOTSUPP",
               "ficlone=EOPNOTSUPP", "hugepage=EINVAL", "seek_data=EINVAL"]
for error in ("ENOSYS", "EXDEV", "EINVAL", "EOPNOTSUPP"):
    ABSENT["all_with_copy_file_range_" + error] = EVERY_OTHER + [
        "copy_file_range=" + error]

DOCUMENT = hashlib.shake_256(b"document").digest(200_000)
# Large enough to stream through several buffers on several threads, and
# not a whole number of pages, so the reads past the page cache end short.
LARGE = hashlib.shake_256(b"large").digest(24 * 2**20 + 3)
# 16 MiB and 3 bytes, mostly holes: data at the start, in the middle and
# in its last bytes, so it is copied by its data alone where it can be.
SPARSE_BLOCKS = ((0, 64 << 10), (8 << 20, 1 << 20), ((16 << 20) - 4093, 4096))
SPARSE_SIZE = (16 << 20) + 3
OLD = b"the old destination, which is longer than nothing\n"
CHECK_DESCRIPTORS = """#!%s
import os, sys
open_ones = []
for fd in %r:
    try:
        os.fstat(fd)
        open_ones.append(fd)
    except OSError:
        pass
with open(sys.argv[0] + ".open", "w") as out:
    out.write(repr(open_ones))
"""
SET_CLOEXEC = re.compile(r"^(\d+) +fcntl\((\d+), F_SETFD, FD_CLOEXEC\)")
EXECVE = re.compile(r'^(\d+) +execve\("([^"]*)"')


class OldKernelCase(FolderTestCase):
    def setUp(self):
        super().setUp()
        self.stubs = self.path("stubs")
        os.mkdir(self.stubs)
        self.opened = self.path("opened")
        with open(os.path.join(self.stubs, "xdg-open"), "w") as file:
            file.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\nexit 0\n' % self.opened)
        os.chmod(os.path.join(self.stubs, "xdg-open"), 0o755)

    def command(self, rules, source, destination):
        return [WITHOUT_CALLS, *rules, "--", TOOL, source, destination]

    def run_tool(self, command, **options):
        return subprocess.run(command, cwd=self.folder, env={"PATH": self.stubs},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, **options)

    def assertRun(self, run, stdout, code):
        self.assertEqual((run.stdout, run.returncode), (stdout, code))
        assert_stderr(self, run.stderr, code)


# Makes one call, or one use of it, as the filter knows it, and prints the
# errno it answered (0 for success). The arguments are ones the kernel
# refuses with another error, or takes, so an answer is the filter's.
PROBE = r"""
import ctypes, errno, fcntl, mmap, os, platform, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
NUMBERS = {"x86_64": {"copy_file_range": 326, "statx": 332},
           "aarch64": {"copy_file_range": 285, "statx": 291}}[platform.machine()]
NUMBERS.update(pidfd_open=434, clone3=435, close_range=436, cachestat=451)
ARGUMENTS = {"close_range": (9, 3, 0), "copy_file_range": (-1, 0, -1, 0, 1, 0),
             "cachestat": (-1, 0, 0, 0), "clone3": (0, 0), "pidfd_open": (-1, 0),
             "statx": (-1, 0, 0, 0, 0)}
def answer(call):
    try:
        call()
        return 0
    except OSError as error:
        return error.errno
name = sys.argv[1]
if name in NUMBERS:
    ctypes.set_errno(0)
    result = libc.syscall(ctypes.c_long(NUMBERS[name]),
                          *[ctypes.c_long(value) for value in ARGUMENTS[name]])
    print(ctypes.get_errno() if result == -1 else 0)
elif name == "tmpfile":
    print(answer(lambda: os.open(".", os.O_TMPFILE | os.O_WRONLY)))
elif name == "ficlone":
    source = os.open("source", os.O_RDWR | os.O_CREAT)
    os.write(source, b"x" * 4096)
    print(answer(lambda: fcntl.ioctl(os.open("clone", os.O_RDWR | os.O_CREAT),
                                     0x40049409, source)))
elif name == "linkat_empty_path":
    unnamed = os.open(".", os.O_TMPFILE | os.O_WRONLY)
    ctypes.set_errno(0)
    result = libc.linkat(unnamed, b"", -100, b"linked-by-descriptor", 0x1000)
    print(ctypes.get_errno() if result == -1 else 0)
elif name == "seek_data":
    data = os.open("data", os.O_RDWR | os.O_CREAT)
    os.write(data, b"x" * 4096)
    print(answer(lambda: os.lseek(data, 0, os.SEEK_DATA)))
elif name == "hugepage":
    memory = mmap.mmap(-1, 4 << 20)
    print(answer(lambda: memory.madvise(mmap.MADV_HUGEPAGE)))
"""


class TheFilter(OldKernelCase):
    def test_each_rule_answers_its_error_for_its_call_alone(self):
        # Each error is one the call would not give here by itself.
        rules = {"close_range": "ENOSYS", "copy_file_range": "EXDEV", "cachestat": "ENOSYS",
                 "clone3": "ENOSYS", "pidfd_open": "ENOSYS", "statx": "ENOSYS",
                 "tmpfile": "EPERM", "ficlone": "ENOTTY", "hugepage": "EPERM",
                 "linkat_empty_path": "EPERM", "seek_data": "EPERM"}
        python = shutil.which("python3")
        for name, error in rules.items():
            with self.subTest(name):
                answers = []
                for prefix in ([], [WITHOUT_CALLS, "%s=%s" % (name, error), "--"]):
                    run = self.run_tool(prefix + [python, "-c", PROBE, name])
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    answers.append(int(run.stdout))
                self.assertNotEqual(answers[0], getattr(errno, error))
                self.assertEqual(answers[1], getattr(errno, error))


class EachAbsentCall(OldKernelCase):
    """Every newer call absent alone, and all at once: a warm and a cold
    copy, one from a tmpfs, a sparse one, a document handed to the opener
    and a program started."""

    def each_absence(self, check):
        for name, rules in ABSENT.items():
            with self.subTest(name):
                check(rules)

    def assertOpened(self, destination):
        with open(self.opened) as file:
            self.assertEqual(file.read(), "./%s\n" % destination)
        os.remove(self.opened)

    def test_a_document_over_an_old_destination(self):
        def check(rules):
            self.write("doc.txt", DOCUMENT)
            self.write("old.txt", OLD)
            run = self.run_tool(self.command(rules, "doc.txt", "old.txt"))
            self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
            self.assertEqual(self.read("old.txt"), DOCUMENT)
            self.assertOpened("old.txt")
        self.each_absence(check)

    def test_a_large_source_out_of_the_page_cache(self):
        def check(rules):
            self.write("big.bin", LARGE)
            with open(self.path("big.bin"), "rb") as file:
                os.fsync(file.fileno())
                os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
            run = self.run_tool(self.command(rules, "big.bin", "big.copy"))
            self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
            self.assertEqual(self.read("big.copy"), LARGE)
            self.assertOpened("big.copy")
            os.remove(self.path("big.copy"))
        self.each_absence(check)

    def test_a_sparse_source(self):
        """By its data alone, through a buffer where the kernel's copy is
        refused; by the other ways, holes written as zeros, where SEEK_DATA
        is."""
        with open(self.path("sparse.bin"), "wb") as file:
            for start, length in SPARSE_BLOCKS:
                file.seek(start)
                file.write(hashlib.shake_256(b"%d" % start).digest(length))
            file.truncate(SPARSE_SIZE)
        expected = self.read("sparse.bin")

        def check(rules):
            run = self.run_tool(self.command(rules, "sparse.bin", "sparse.copy"))
            self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
            self.assertEqual(self.read("sparse.copy"), expected)
            self.assertOpened("sparse.copy")
            if "seek_data=EINVAL" not in rules:
                self.assertLess(os.stat(self.path("sparse.copy")).st_blocks * 512, 4 << 20)
            os.remove(self.path("sparse.copy"))
        self.each_absence(check)

    @unittest.skipUnless(os.path.isdir("/dev/shm"), "no tmpfs at /dev/shm")
    def test_a_large_source_on_a_tmpfs(self):
        memory = tempfile.mkdtemp(dir="/dev/shm")
        self.addCleanup(shutil.rmtree, memory, True)
        source = os.path.join(memory, "big.bin")
        with open(source, "wb") as file:
            file.write(LARGE)

        def check(rules):
            run = self.run_tool(self.command(rules, source, "big.copy"))
            self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
            self.assertEqual(self.read("big.copy"), LARGE)
            self.assertOpened("big.copy")
            os.remove(self.path("big.copy"))
        self.each_absence(check)

    def test_a_program_started(self):
        with open(PROGRAM, "rb") as file:
            program = file.read()

        def check(rules):
            self.write("marker", program, 0o755)
            # The program the last case started may still run: writing over
            # it would be refused (ETXTBSY), so its name is freed first.
            if os.path.exists(self.path("started")):
                os.remove(self.path("started"))
            self.write("started", OLD, 0o755)
            run = self.run_tool(self.command(rules, "marker", "started"))
            self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
            self.assertEqual(self.read("started"), program)
            self.assertTrue(wait_for(self.path("started.marker")), "the program did not run")
            self.assertEqual(self.read("started.marker"), b"./started\n0\n")
            os.remove(self.path("started.marker"))
        self.each_absence(check)


def summary(marked):
    """The marked numbers, shortened when they are thousands."""
    if len(marked) <= 20:
        return "marked %r" % marked
    return "marked %d numbers: %r ... %r" % (len(marked), marked[:8], marked[-4:])


def highest_limit():
    """The highest RLIMIT_NOFILE this process may set: the kernel's
    nr_open where raising the hard limit is allowed, else the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        with open("/proc/sys/fs/nr_open") as file:
            ceiling = int(file.read())
    except OSError:
        ceiling = hard
    if hard == resource.RLIM_INFINITY or hard > ceiling:
        return ceiling
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (ceiling, ceiling))
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        return ceiling
    except (ValueError, OSError):
        return hard


# What a sanitizer's runtime writes when it cannot read /proc.
SANITIZER_WORDS = re.compile(
    rb"==\d+==WARNING: |False positive error reports may follow|For details see ")


@unittest.skipUnless(STRACE, "strace is missing")
class StartAtTheHighestLimit(OldKernelCase):
    """Without close_range, the child that starts the destination marks only
    the descriptors it has, counted in its fcntl calls; every one of them is
    closed in the program started. Without /proc it marks every number below
    the limit."""

    def setUp(self):
        super().setUp()
        self.limit = highest_limit()
        # Descriptors the tool inherits, up to the highest the limit allows:
        # the program started must see none of them.
        self.inherited = sorted({40, 1000, self.limit // 2, self.limit - 1})
        base = os.open(os.devnull, os.O_RDONLY)
        self.addCleanup(os.close, base)
        for number in self.inherited:
            os.dup2(base, number, inheritable=True)
            self.addCleanup(os.close, number)
        # The program started: it writes which of those numbers it has open.
        script = CHECK_DESCRIPTORS % (shutil.which("python3"), self.inherited)
        self.write("check_descriptors", script.encode(), 0o755)

    def raise_limit(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.limit, self.limit))

    def start(self, rules, prefix=()):
        trace = self.path("trace")
        command = [*prefix, STRACE, "-f", "-qq", "-o", trace,
                   "-e", "trace=fcntl,execve", "-e", "signal=none",
                   *self.command(rules, "check_descriptors", "started")]
        run = self.run_tool(command, pass_fds=self.inherited, preexec_fn=self.raise_limit)
        # Without /proc a sanitizer's runtime warns that it cannot read the
        # executable's name; that is its own word, not the tool's.
        run.stderr = b"".join(line for line in run.stderr.splitlines(True)
                              if not SANITIZER_WORDS.match(line))
        self.assertRun(run, DELETED + COPING + STARTING + OK, 0)
        self.assertTrue(wait_for(self.path("started.open")), "the program did not run")
        with open(self.path("started.open")) as file:
            self.assertEqual(file.read(), "[]", "descriptors left open in the program")
        with open(trace) as file:
            lines = file.read().splitlines()
        for name in ("started", "started.open", "trace"):
            os.remove(self.path(name))
        return self.marked_by_the_child(lines)

    def marked_by_the_child(self, lines):
        """The descriptors the child marked before it started the program."""
        tool = None
        marked = {}
        for line in lines:
            match = EXECVE.match(line)
            if match and tool is None and match.group(2) == TOOL:
                tool = match.group(1)
            elif match and tool is not None and match.group(1) != tool:
                self.assertTrue(match.group(2).endswith("/started"), line)
                return marked.get(match.group(1), [])
            match = SET_CLOEXEC.match(line)
            if match and tool is not None and match.group(1) != tool:
                marked.setdefault(match.group(1), []).append(int(match.group(2)))
        self.fail("no child started the program:\n" + "\n".join(lines[-20:]))

    def test_only_the_open_descriptors_are_marked(self):
        for rules in (["close_range=ENOSYS"], ["close_range=EINVAL"], EVERY_OTHER):
            with self.subTest(rules=rules, limit=self.limit):
                marked = self.start(rules)
                # The inherited ones, and the report pipe's end among the
                # lowest numbers; before, every number up to the limit.
                self.assertEqual(sorted(set(marked)), sorted(marked))
                self.assertTrue(set(self.inherited) <= set(marked), summary(marked))
                others = sorted(set(marked) - set(self.inherited))
                self.assertTrue(all(fd < 10 for fd in others) and len(others) <= 3,
                                summary(marked))

    def test_with_close_range_the_child_marks_nothing_itself(self):
        self.assertEqual(self.start([]), [])

    def test_without_proc_every_number_below_the_limit(self):
        marked = self.start(["close_range=ENOSYS"], without_proc(self))
        self.assertTrue(marked == list(range(3, self.limit)), summary(marked))


def without_proc(case):
    """A command prefix that covers /proc by an empty tmpfs in a mount
    namespace of the run's own; skips the case where that cannot be."""
    unshare, mount = shutil.which("unshare"), shutil.which("mount")
    hidden = [unshare or "unshare", "--mount", "--propagation", "private", "/bin/sh",
              "-c", '"$0" -t tmpfs none /proc && shift && exec "$@"', mount or "mount",
              "--"]
    probe = subprocess.run(hidden + ["/bin/true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if not unshare or not mount or probe.returncode != 0:
        case.skipTest("cannot hide /proc in a mount namespace here")
    return hidden


class WithoutProc(OldKernelCase):
    """Without /proc, a kernel before 6.10 names an unnamed file by its
    descriptor only for a privileged caller: the copy then takes a hidden
    name from the start, with and without O_TMPFILE offered."""

    def test_a_copy_over_an_old_destination(self):
        hidden = without_proc(self)
        for rules in (["linkat_empty_path=ENOENT"], EVERY_OTHER + ["linkat_empty_path=ENOENT"]):
            with self.subTest(rules=rules):
                self.write("doc.txt", DOCUMENT)
                self.write("old.txt", OLD)
                run = self.run_tool(hidden + self.command(rules, "doc.txt", "old.txt"))
                run.stderr = b"".join(line for line in run.stderr.splitlines(True)
                                      if not SANITIZER_WORDS.match(line))
                self.assertRun(run, EXISTS + DELETED + COPING + STARTING + OK, 0)
                self.assertEqual(self.read("old.txt"), DOCUMENT)
                self.assertEqual(sorted(n for n in os.listdir(self.folder)
                                        if n.startswith(".copylaunch-")), [])


if __name__ == "__main__":
    unittest.main()
