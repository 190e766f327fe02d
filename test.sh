#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need, builds every preset and every package, and
# runs every test. The last line says that every part passed and how long it
# took, or names the part that failed.
# COPYLAUNCH_JOBS=N builds and tests with N jobs in place of the presets'.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

started=$SECONDS
part=""
passed=0
took() {
  local seconds=$((SECONDS - started))
  printf '%d min %d s' $((seconds / 60)) $((seconds % 60))
}
finish() {
  local status=$?
  if [ "$status" -eq 0 ]; then
    echo "test.sh: all $passed parts passed in $(took)"
  else
    echo "test.sh: FAILED in part \"$part\" (exit status $status) after $(took)," \
      "with $passed part(s) passed before it" >&2
  fi
}
trap finish EXIT
# Runs one part: a name, then the command.
run_part() {
  part=$1
  shift
  echo "test.sh: $part"
  "$@"
  passed=$((passed + 1))
}
jobs=(${COPYLAUNCH_JOBS:+--parallel "$COPYLAUNCH_JOBS"})
test_jobs=(${COPYLAUNCH_JOBS:+-j "$COPYLAUNCH_JOBS"})
build() { cmake --preset "$1" && cmake --build --preset "$1" "${jobs[@]}"; }
run_tests() { ctest --preset "$1" "${test_jobs[@]}"; }

fuzz() {
  # The command-line fuzzer, for a bounded time, from the committed seeds.
  local seconds=${COPYLAUNCH_FUZZ_SECONDS:-60}
  mkdir -p build/fuzz/corpus
  if ! build/fuzz/tests/fuzz/command_line_fuzz -max_total_time="$seconds" \
      -timeout=10 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
      build/fuzz/corpus tests/fuzz/corpus >build/fuzz/last-run.log 2>&1; then
    tail -n 40 build/fuzz/last-run.log
    echo "command_line_fuzz failed; the input is under build/fuzz/" >&2
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/last-run.log
}

windows_packages() {
  # build/windows/copylaunch-<version>-win64.zip and copylaunch-<version>-x64.msi;
  # the tests above check them.
  cpack --preset windows && cmake --build --preset windows --target msi
}

debian_roots() {
  # ./run.sh and the .deb in minimal roots of Debian 11 and 13.
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
  scripts/debian-roots.sh "build/native/copylaunch_${version}_amd64.deb"
}

release() {
  # The four packages and the two files that resolve the failure reports'
  # addresses, with their SHA256SUMS, in build/release/.
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
  rm -rf build/release
  python3 packaging/release.py build/release \
    "build/native/copylaunch_${version}_amd64.deb" \
    "build/native/copylaunch-${version}-1.x86_64.rpm" \
    "build/native/copylaunch-${version}-linux-x86_64.debug" \
    "build/windows/copylaunch-${version}-win64.zip" \
    "build/windows/copylaunch-${version}-x64.msi" \
    "build/windows/copylaunch-${version}-win64.map"
  (cd build/release && sha256sum --strict -c SHA256SUMS)
}

run_part "installing what the tests need" scripts/install-deps.sh all
run_part "native build" build native
run_part "native tests" run_tests native
# Static analysis over the native preset's compile commands.
run_part "clang-tidy" scripts/run-clang-tidy.sh
# build/native/copylaunch_<version>_amd64.deb and
# copylaunch-<version>-1.x86_64.rpm; the tests above check them.
run_part "Debian package" cpack --preset deb
run_part "RPM package" cpack --preset rpm
run_part "Debian 11 and 13 roots" debian_roots
run_part "sanitize build" build sanitize
run_part "sanitize tests" run_tests sanitize
run_part "fuzz build" build fuzz
run_part "fuzz run" fuzz
run_part "windows build" build windows
run_part "windows tests" run_tests windows
run_part "windows packages" windows_packages
run_part "release files" release
