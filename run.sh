#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool if needed and runs it: ./run.sh SOURCE DEST
# The build is the tool alone (the tool preset, or its settings where CMake is
# older than the presets): a C++ compiler, cmake and make are all it needs,
# and where they are missing it installs them. A CMake or a compiler too old
# for the build is named in one line.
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
# The oldest CMake the tool builds with, and the first that reads the presets.
oldest_cmake=3.18
presets_cmake=3.25
at_least() { [ "$(printf '%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]; }
if [ ! -x "$tool" ] || [ -n "$(find "$here/src" "$here/cmake" "$here/CMakeLists.txt" \
  "$here/CMakePresets.json" -newer "$tool" -print -quit)" ]; then
  cmake_version=$(cmake --version | sed -n '1s/^cmake version //p')
  if ! at_least "$cmake_version" "$oldest_cmake"; then
    echo "copylaunch needs CMake $oldest_cmake or newer; this is ${cmake_version:-unknown}" >&2
    exit 100
  fi
  if at_least "$cmake_version" "$presets_cmake"; then
    # The presets are read from the current folder.
    configure=(cmake --preset tool)
    build=(cmake --build --preset tool)
  else
    # The tool preset's settings, for a CMake without presets.
    configure=(cmake -S "$here" -B "$here/build/tool" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCOPYLAUNCH_TESTS=OFF -DCOPYLAUNCH_PACKAGES=OFF)
    build=(cmake --build "$here/build/tool" --target copylaunch --parallel 6)
  fi
  if ! log=$(cd "$here" && { "${configure[@]}" && "${build[@]}"; } 2>&1); then
    # A compiler too old for the code is named in one sentence, which CMake
    # wraps over indented lines.
    too_old=$(printf '%s\n' "$log" | awk '
      /^  copylaunch needs / { found = 1; sub(/^  /, ""); line = $0; next }
      found && /^  [^ ]/ { sub(/^  /, ""); line = line " " $0; next }
      found { exit }
      END { if (found) print line }')
    if [ -n "$too_old" ]; then
      echo "$too_old" >&2
      exit 100
    fi
    printf '%s\n' "$log" >&2
    build_failed "building copylaunch failed"
  fi
  # A change that leaves the binary as it was must not rebuild on every run.
  touch "$tool"
fi
exec "$tool" "$@"
