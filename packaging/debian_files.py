# SPDX-License-Identifier: MIT
"""Makes the files the Debian package carries beside the tool.

  debian_files.py SOURCE_DIR OUT_DIR VERSION MAINTAINER MANUAL

writes into OUT_DIR the manual page MANUAL, which names the version, packed
(copylaunch.1.gz), the Debian changelog made from every released section of
CHANGELOG.md (changelog.gz) and the machine-readable copyright file made from
LICENSE (copyright). It fails when
the newest release in CHANGELOG.md is not VERSION, so the package never
ships a changelog that disagrees with it.
"""
import datetime
import email.utils
import gzip
import os
import re
import sys
import textwrap

PACKAGE = "copylaunch"
RELEASE = re.compile(r"^## \[(?P<version>[^\]]+)\] - (?P<date>\d{4}-\d{2}-\d{2})\s*$")


def released_versions(markdown):
    """(version, date, [(kind, text)]) for each released section, newest first."""
    versions = []
    current = None
    kind = None
    for line in markdown.splitlines():
        if line.startswith("## "):
            match = RELEASE.match(line)
            current = None
            if match:
                current = (match["version"],
                           datetime.date.fromisoformat(match["date"]), [])
                versions.append(current)
        elif current is None:
            continue
        elif line.startswith("### "):
            kind = line[4:].strip()
        elif line.startswith("- "):
            current[2].append((kind, line[2:].strip()))
        elif line.startswith("  ") and current[2]:
            last_kind, text = current[2][-1]
            current[2][-1] = (last_kind, text + " " + line.strip())
    return versions


def plain(text):
    return text.replace("`", "")


def debian_changelog(versions, maintainer):
    stanzas = []
    for version, date, changes in versions:
        lines = ["%s (%s) unstable; urgency=medium" % (PACKAGE, version), ""]
        for kind, text in changes:
            # What was added needs no word of its own; other kinds are named.
            entry = plain(text) if kind == "Added" else "%s: %s" % (kind, plain(text))
            lines += textwrap.wrap(entry, width=78,
                                   initial_indent="  * ",
                                   subsequent_indent="    ",
                                   break_on_hyphens=False, break_long_words=False)
        moment = datetime.datetime.combine(date, datetime.time(),
                                           datetime.timezone.utc)
        lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(moment))]
        stanzas.append("\n".join(lines) + "\n")
    return "\n".join(stanzas)


def debian_copyright(license_text):
    notice = re.search(r"^Copyright \(c\) (.+)$", license_text, re.M)
    if notice is None:
        sys.exit("LICENSE holds no copyright line")
    # The text after the copyright line; Debian names this license Expat.
    terms = license_text[notice.end():].strip("\n").splitlines()
    body = "\n".join(" " + line if line else " ." for line in terms)
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: %s\n\n"
            "Files: *\n"
            "Copyright: %s\n"
            "License: Expat\n%s\n") % (PACKAGE, notice.group(1), body)


def write_gzip(path, data):
    # No name and no time in the header, so the same input gives the same file.
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                           mtime=0) as packed:
            packed.write(data)


def main():
    source_dir, out_dir, version, maintainer, manual = sys.argv[1:6]

    def read(name):
        with open(os.path.join(source_dir, name), encoding="utf-8") as file:
            return file.read()

    versions = released_versions(read("CHANGELOG.md"))
    if not versions or versions[0][0] != version:
        sys.exit("CHANGELOG.md: the newest release is %s, CMakeLists.txt says %s"
                 % (versions[0][0] if versions else "none", version))
    os.makedirs(out_dir, exist_ok=True)
    with open(manual, "rb") as file:
        write_gzip(os.path.join(out_dir, "copylaunch.1.gz"), file.read())
    write_gzip(os.path.join(out_dir, "changelog.gz"),
               debian_changelog(versions, maintainer).encode())
    with open(os.path.join(out_dir, "copyright"), "w", encoding="utf-8") as file:
        file.write(debian_copyright(read("LICENSE")))


if __name__ == "__main__":
    main()
