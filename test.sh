#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need, builds every preset and every package, and
# runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
scripts/install-deps.sh all

cmake --preset native
cmake --build --preset native
ctest --preset native
# Static analysis over the native preset's compile commands.
scripts/run-clang-tidy.sh
# build/native/copylaunch_<version>_amd64.deb and
# copylaunch-<version>-1.x86_64.rpm; the tests above check them.
cpack --preset deb
cpack --preset rpm

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

# The command-line fuzzer, for a bounded time, from the committed seeds.
cmake --preset fuzz
cmake --build --preset fuzz
fuzz_seconds=${COPYLAUNCH_FUZZ_SECONDS:-60}
mkdir -p build/fuzz/corpus
if ! build/fuzz/tests/fuzz/command_line_fuzz -max_total_time="$fuzz_seconds" \
    -timeout=10 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus tests/fuzz/corpus >build/fuzz/last-run.log 2>&1; then
  tail -n 40 build/fuzz/last-run.log
  echo "command_line_fuzz failed; the input is under build/fuzz/" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/last-run.log

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
# build/windows/copylaunch-<version>-win64.zip and copylaunch-<version>-x64.msi;
# the tests above check them.
cpack --preset windows
cmake --build --preset windows --target msi

# The four release files with their SHA256SUMS, in build/release/.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
rm -rf build/release
python3 packaging/release.py build/release \
  "build/native/copylaunch_${version}_amd64.deb" \
  "build/native/copylaunch-${version}-1.x86_64.rpm" \
  "build/windows/copylaunch-${version}-win64.zip" \
  "build/windows/copylaunch-${version}-x64.msi"
(cd build/release && sha256sum --strict -c SHA256SUMS)
