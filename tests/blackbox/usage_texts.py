# SPDX-License-Identifier: MIT
"""What the tool answers to --help and --version, and its usage note."""
import os
import re

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    """The version CMakeLists.txt sets, the one --version prints."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"^project\(copylaunch VERSION (\S+)", file.read(), re.M).group(1)


HELP = (b"Usage: copylaunch SOURCE DEST\r\n"
        b"   or: copylaunch --help | --version\r\n"
        b"Puts a fresh copy of SOURCE at DEST and opens it: deletes the file at DEST,\r\n"
        b"copies SOURCE there byte for byte, then starts the copy as a program or\r\n"
        b"opens it in its application. Each step writes one line on standard output.\r\n"
        b"\r\n"
        b"  --help     show this help and exit (on Windows also /?)\r\n"
        b"  --version  show the version and exit\r\n"
        b"Either is an option only as the sole argument; a file named --help is\r\n"
        b"given as ./--help.\r\n"
        b"\r\n"
        b"Exit status:\r\n"
        b"  0  DEST was opened\r\n"
        b"  1  SOURCE is not found: missing, a folder, unreadable, or not given\r\n"
        b"  2  the file at DEST could not be deleted\r\n"
        b"  3  the copy failed\r\n"
        b"  4  DEST could not be opened\r\n"
        b"\r\n"
        b"Manual: man copylaunch; on Windows copylaunch.html beside copylaunch.exe.\r\n")
VERSION = b"copylaunch " + project_version().encode() + b"\r\n"
# On standard error after a run given fewer than two paths (on Windows only
# at a console).
USAGE_NOTE = b"Usage: copylaunch SOURCE DEST (try 'copylaunch --help')\r\n"
