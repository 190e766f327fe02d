# SPDX-License-Identifier: MIT
"""The manual page as Windows users read it, for copylaunch.html:
windows_manual.py PAGE OUT

The same page, with the sections that name Windows moved up to follow
DESCRIPTION and POSIX SYSTEMS moved down to come before SEE ALSO, and with
nothing that points past what the ZIP and the MSI hold: a cross-reference to
a POSIX manual page names the command or call alone, the lines between
".\\" Not in copylaunch.html" and ".\\" Back in copylaunch.html" are left
out, and SEE ALSO names the files beside copylaunch.exe."""
import re
import sys

LEAVE_OUT = '.\\" Not in copylaunch.html'
TAKE_BACK = '.\\" Back in copylaunch.html'
SEE_ALSO = """\
.Sh SEE ALSO
.Pa README.md
(how to deploy to many machines, with a logon script),
.Pa CHANGELOG.md
and
.Pa LICENSE ,
beside
.Pa copylaunch.exe .
"""
# Xr NAME SECTION, as a line's macro or called within a line (Pq Xr ...).
CROSS_REFERENCE = re.compile(r"(?<![\w-])(\.?)Xr (\S+) (\d)\b")


def without_source_only_lines(lines):
    kept, leaving_out = [], False
    for line in lines:
        if line.rstrip("\n") == LEAVE_OUT:
            leaving_out = True
        elif line.rstrip("\n") == TAKE_BACK:
            leaving_out = False
        elif not leaving_out:
            kept.append(line)
    if leaving_out:
        raise SystemExit("windows_manual.py: %r is never closed by %r" % (LEAVE_OUT, TAKE_BACK))
    return kept


def named_alone(match):
    # Commands by their name, calls and functions as such, anything else bold.
    macro = {"1": "Cm", "6": "Cm", "8": "Cm", "2": "Fn", "3": "Fn"}.get(match.group(3), "Sy")
    return "%s%s %s" % (match.group(1), macro, match.group(2))


def sections(lines):
    """The head before the first .Sh, then (title, lines) for each section."""
    head, parts = [], []
    for line in lines:
        if line.startswith(".Sh "):
            parts.append((line[4:].strip(), [line]))
        elif parts:
            parts[-1][1].append(line)
        else:
            head.append(line)
    return head, parts


def windows_page(text):
    lines = without_source_only_lines(text.splitlines(keepends=True))
    lines = [CROSS_REFERENCE.sub(named_alone, line) for line in lines]
    head, parts = sections(lines)
    titles = [title for title, _ in parts]
    for needed in ("DESCRIPTION", "POSIX SYSTEMS", "SEE ALSO"):
        if needed not in titles:
            raise SystemExit("windows_manual.py: the page has no section %s" % needed)
    windows = [part for part in parts if part[0].startswith("WINDOWS")]
    posix = [part for part in parts if part[0] == "POSIX SYSTEMS"]
    others = [part for part in parts if part not in windows and part not in posix]
    ordered = []
    for part in others:
        if part[0] == "SEE ALSO":
            ordered += posix
            ordered.append(("SEE ALSO", [SEE_ALSO]))
        else:
            ordered.append(part)
        if part[0] == "DESCRIPTION":
            ordered += windows
    return "".join(head + [line for _, body in ordered for line in body])


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: windows_manual.py PAGE OUT")
    with open(sys.argv[1], encoding="utf-8") as file:
        text = file.read()
    with open(sys.argv[2], "w", encoding="utf-8") as file:
        file.write(windows_page(text))


if __name__ == "__main__":
    main()
