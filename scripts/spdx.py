#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every tracked source file starts with the project's SPDX license line.

  spdx.py [SOURCE_DIR]        lists the source files without it; fails if any
  spdx.py --add [SOURCE_DIR]  puts it at the top of each of them

Source files are the C++ files, Python, shell and CMake scripts, resource
templates, the manual page, and any tracked file that starts with "#!".
The line goes first, or right after a "#!" or "<?xml" line.
"""
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"
# How far down the line may stand: after a "#!" line or an XML declaration.
HEAD_LINES = 3


def comment_for(name, first_line):
    """The line to insert in this file, or None when it is no source file."""
    base = os.path.basename(name)
    if first_line.startswith("<?xml"):
        return "<!-- %s -->" % TAG
    if base.endswith((".cpp", ".h", ".rc.in")):
        return "// " + TAG
    if base.endswith(".1"):
        return '.\\" ' + TAG
    if (base.endswith((".py", ".sh", ".cmake")) or base == "CMakeLists.txt"
            or base == "lintian-overrides" or first_line.startswith("#!")):
        return "# " + TAG
    if base.endswith(".in"):
        sys.exit("%s: no comment form known for this template" % name)
    return None


def tracked_files(source_dir):
    listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"],
                            capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if name]


def main():
    arguments = sys.argv[1:]
    add = "--add" in arguments
    arguments = [argument for argument in arguments if argument != "--add"]
    source_dir = arguments[0] if arguments else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..")
    missing = []
    for name in tracked_files(source_dir):
        path = os.path.join(source_dir, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as file:
            data = file.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            continue
        lines = text.splitlines(keepends=True)
        comment = comment_for(name, lines[0] if lines else "")
        if comment is None or any(TAG in line for line in lines[:HEAD_LINES]):
            continue
        missing.append(name)
        if add:
            at = 1 if lines and lines[0].startswith(("#!", "<?xml")) else 0
            lines.insert(at, comment + "\n")
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write("".join(lines))
    if missing and not add:
        print("No '%s' at the top of:" % TAG)
        print("\n".join("  " + name for name in missing))
        print("scripts/spdx.py --add puts it there.")
        return 1
    if add:
        print("Added the SPDX line to %d files." % len(missing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
