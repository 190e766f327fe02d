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

# The report on standard error after a status line could not be written: the
# heading and the address, the failure, the back-trace, an empty line.
UNHANDLED_HEADING = b"An unhandled exception occurred at $"
DISK_FULL_FAILURE = b"InputOutputFailure: Disk Full"
DISK_FULL_REPORT = re.compile(
    re.escape(UNHANDLED_HEADING) + rb"[0-9A-F]{16}:\r\n" +
    re.escape(DISK_FULL_FAILURE) + rb"\r\n"
    rb"(  \$[0-9A-F]{16}\r\n){1,17}"
    rb"\r\n\Z")
