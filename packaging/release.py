# SPDX-License-Identifier: MIT
"""Puts release files in one folder with their checksums.

  release.py FOLDER FILE...

copies each FILE into FOLDER and writes FOLDER/SHA256SUMS, one line per
file in the form `sha256sum -c SHA256SUMS` checks, sorted by name.
"""
import hashlib
import os
import shutil
import sys

SUMS = "SHA256SUMS"


def digest(path):
    hashed = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            hashed.update(block)
    return hashed.hexdigest()


def release(folder, files):
    names = [os.path.basename(path) for path in files]
    if len(set(names)) != len(names) or SUMS in names:
        sys.exit("release.py: two release files of one name, or one named " + SUMS)
    os.makedirs(folder, exist_ok=True)
    for path in files:
        target = os.path.join(folder, os.path.basename(path))
        if not os.path.exists(target) or not os.path.samefile(path, target):
            shutil.copyfile(path, target)
    lines = ["%s  %s\n" % (digest(os.path.join(folder, name)), name) for name in sorted(names)]
    # Written whole under another name first: a reader never meets half a list.
    partial = os.path.join(folder, SUMS + ".partial")
    with open(partial, "w", encoding="ascii", newline="\n") as file:
        file.writelines(lines)
    os.replace(partial, os.path.join(folder, SUMS))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    release(sys.argv[1], sys.argv[2:])
