#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy over the sources under src/ that the native preset compiles,
# with the compile commands of build/native, and fails on any finding.
#   scripts/run-clang-tidy.sh [FILE...]    (default: every such file)
# Knobs: CLANG_TIDY (the binary, default clang-tidy), CLANG_TIDY_JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cd "$root"
tidy=${CLANG_TIDY:-clang-tidy}
if ! command -v "$tidy" >/dev/null; then
  echo "run-clang-tidy: $tidy not found; scripts/install-deps.sh all installs it" >&2
  exit 1
fi

database=build/native/compile_commands.json
if [ ! -f "$database" ]; then
  cmake --preset native >/dev/null
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  # The sources of the database that lie under src/; src/platform/windows/
  # is not among them on a Linux host.
  mapfile -t files < <(python3 - "$database" "$root/src/" <<'PY'
import json, os, sys
entries = json.load(open(sys.argv[1]))
names = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in entries}
print("\n".join(sorted(n for n in names if n.startswith(sys.argv[2]))))
PY
  )
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "run-clang-tidy: no source under src/ in $database" >&2
  exit 1
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/copylaunch-tidy.XXXXXX")
trap 'rm -rf "$out"' EXIT
jobs=${CLANG_TIDY_JOBS:-$(nproc)}
# One log per file, so the findings of parallel runs do not interleave.
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
  'log="$2/$(echo "$3" | tr / _).log"; "$1" -p build/native --quiet "$3" >"$log" 2>&1 || echo failed >"$log.failed"' \
  _ "$tidy" "$out" {}

# The Windows platform, through the mingw build's compile commands, when no
# files were named and the cross compiler is here. clang is told the target
# and the mingw compiler's C++ and system headers (not gcc's intrinsics,
# which clang has of its own). HANDLE is a pointer type, so a
# const HANDLE (a handle that does not change) is what is meant, not a
# misplaced const. windows/stack_guard.cpp is left out: clang refuses its
# noreturn redeclaration of the C library's __chk_fail, which gcc accepts.
mingw=x86_64-w64-mingw32-g++-posix
if [ $# -eq 0 ] && command -v "$mingw" >/dev/null; then
  windows_build=build/windows-tidy
  cmake --preset windows -B "$windows_build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  windows_args=(--extra-arg=--target=x86_64-w64-mingw32 --checks=-misc-misplaced-const)
  while read -r folder; do
    windows_args+=("--extra-arg=-isystem$folder")
  done < <(echo | "$mingw" -x c++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ //p' |
    grep -E '/include/c\+\+|mingw32/include$')
  for file in "$root"/src/platform/windows/{platform,files,memory,opener}.cpp \
    "$root"/src/entry/windows_{exception_globals,startup_heap}.cpp; do
    [ -f "$file" ] || continue
    log="$out/$(echo "$file" | tr / _).log"
    "$tidy" -p "$windows_build" --quiet "${windows_args[@]}" "$file" >"$log" 2>&1 || echo failed >"$log.failed"
    files+=("$file")
  done
fi

status=0
for file in "${files[@]}"; do
  log="$out/$(echo "$file" | tr / _).log"
  if [ -f "$log.failed" ] && ! grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log"; then
    echo "run-clang-tidy: clang-tidy failed on $file:" >&2
    cat "$log" >&2
    status=1
  fi
done
# Each finding once, with its source lines: a header's finding comes back
# from every file that includes it.
if ! python3 - "$out"/*.log <<'PY'
import re, sys
finding = re.compile(r"^\S+:\d+:\d+: (warning|error): ")
seen, shown = set(), []
for name in sys.argv[1:]:
    block = None
    for line in open(name, errors="replace"):
        if finding.match(line):
            block = None if line in seen else [line]
            seen.add(line)
            if block is not None:
                shown.append(block)
        elif re.match(r"^\d+ (warnings?|errors?) (generated|treated as errors)", line):
            block = None
        elif block is not None:
            block.append(line)
for block in sorted(shown):
    sys.stdout.write("".join(block))
if shown:
    print(f"run-clang-tidy: {len(shown)} findings")
sys.exit(1 if shown else 0)
PY
then
  status=1
fi
if [ $status -eq 0 ]; then
  echo "run-clang-tidy: ${#files[@]} files, no findings"
fi
exit $status
