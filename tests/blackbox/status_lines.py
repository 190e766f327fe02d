# SPDX-License-Identifier: MIT
"""The tool's status lines and its failure report, as the bytes it writes."""
import re

EXISTS = b"The dest file exists, try to delete it.\r\n"
DELETED = b"The dest file has been deleted.\r\n"
COPING = b"Coping source file to dest.\r\n"
STARTING = b"Starting the dest.\r\n"
OK = b"OK.\r\n"
NOT_FOUND = b"The specified source file is not found.\r\n"
NOT_DELETED = b"Failed to delete existing dest file.\r\n"
COPY_FAILED = b"Failed to copy source file to the dest.\r\n"
START_FAILED = b"Failed to start the dest.\r\n"

# The cause of a failed step, one line on standard error after the final
# status line: on Linux always, on Windows only at a console.
CAUSE_LINE = re.compile(rb"copylaunch: [^\r\n]+\r\n")


def cause(words):
    """The cause line that gives these words."""
    return b"copylaunch: " + words + b"\r\n"


def assert_stderr(case, stderr, code, expected=None):
    """The exact cause where one is expected; else none after a success and
    exactly one cause line after a failure."""
    if expected is not None:
        case.assertEqual(stderr, expected)
    elif code == 0:
        case.assertEqual(stderr, b"")
    else:
        case.assertRegex(stderr, b"\\A" + CAUSE_LINE.pattern + b"\\Z")


# The report on standard error after a status line could not be written: the
# heading and the address, the failure, the back-trace, an empty line.
UNHANDLED_HEADING = b"An unhandled exception occurred at $"
DISK_FULL_FAILURE = b"InputOutputFailure: Disk Full"
DISK_FULL_REPORT = re.compile(
    re.escape(UNHANDLED_HEADING) + rb"[0-9A-F]{16}:\r\n" +
    re.escape(DISK_FULL_FAILURE) + rb"\r\n"
    rb"(  \$[0-9A-F]{16}\r\n){1,17}"
    rb"\r\n\Z")
