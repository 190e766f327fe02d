#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool if needed and runs it: ./run.sh SOURCE DEST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
  "$here/scripts/install-deps.sh" native
fi
if [ ! -x "$here/build/native/copylaunch" ] || [ -n "$(find "$here/src" "$here/CMakeLists.txt" -newer "$here/build/native/copylaunch" -print -quit)" ]; then
  cmake --preset native -S "$here" >/dev/null
  cmake --build --preset native --target copylaunch >/dev/null
fi
exec "$here/build/native/copylaunch" "$@"
