#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool if needed and runs it: ./run.sh SOURCE DEST
# The build is the tool alone (the tool preset): a C++ compiler, cmake and
# make are all it needs, and where they are missing it installs them.
# When the tool cannot be built, the exit status is 100, which the tool itself
# never gives, and the build's own messages go to standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool="$here/build/tool/copylaunch"
build_failed() {
  echo "run.sh: $1; copylaunch was not run (exit status 100)" >&2
  exit 100
}
"$here/scripts/install-deps.sh" tool >&2 || build_failed "installing the build tools failed"
if [ ! -x "$tool" ] || [ -n "$(find "$here/src" "$here/cmake" "$here/CMakeLists.txt" \
  "$here/CMakePresets.json" -newer "$tool" -print -quit)" ]; then
  # The presets are read from the current folder.
  if ! log=$(cd "$here" && { cmake --preset tool && cmake --build --preset tool; } 2>&1); then
    printf '%s\n' "$log" >&2
    build_failed "building copylaunch failed"
  fi
  # A change that leaves the binary as it was must not rebuild on every run.
  touch "$tool"
fi
exec "$tool" "$@"
