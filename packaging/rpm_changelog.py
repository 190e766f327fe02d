# SPDX-License-Identifier: MIT
"""Makes the RPM package's %changelog from CHANGELOG.md.

  rpm_changelog.py CHANGELOG.md OUT PACKAGER

writes one entry per released version, newest first, as rpmbuild reads
them: "* Day Mon DD YYYY PACKAGER - VERSION-1" and a "- " line per change.
"""
import os
import sys
import textwrap

from debian_files import plain, released_versions


def rpm_changelog(versions, packager):
    entries = []
    for version, date, changes in versions:
        lines = ["* %s %s - %s-1" % (date.strftime("%a %b %d %Y"), packager, version)]
        for kind, text in changes:
            entry = plain(text) if kind == "Added" else "%s: %s" % (kind, plain(text))
            # A "%" would start an rpmbuild macro.
            lines += textwrap.wrap(entry.replace("%", "%%"), width=78,
                                   initial_indent="- ", subsequent_indent="  ",
                                   break_on_hyphens=False, break_long_words=False)
        entries.append("\n".join(lines) + "\n")
    return "\n".join(entries)


def main():
    changelog, out, packager = sys.argv[1:4]
    with open(changelog, encoding="utf-8") as file:
        versions = released_versions(file.read())
    if not versions:
        sys.exit("%s has no released version" % changelog)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as file:
        file.write(rpm_changelog(versions, packager))


if __name__ == "__main__":
    main()
