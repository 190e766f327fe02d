#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine in the given prefix, creating the prefix
# the first time: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# Every run with one prefix shares one wineserver, so share modes and
# deletion rules hold between the programs started here.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer is to be offered while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine decodes the Linux arguments in the locale's character set.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
# One run at a time makes the prefix, or starts its server: tests start many
# runs at once, and a run that meets a server still starting can fail.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.copylaunch-ready" ]; then
  rm -rf "$prefix"
  wineboot --init >/dev/null 2>&1 9>&-
  wineserver --wait
  touch "$prefix/.copylaunch-ready"
fi
# A server of its own, started apart from this run's standard handles: one
# that the program started would hold them open for the seconds it outlives
# the program, and a reader of the output would wait for it.
wineserver --persistent=10 </dev/null >/dev/null 2>&1 9>&- || true
exec 9>&-

# Wine's own word that it could not start the program, as opposed to
# anything the program itself does (a fault in it is reported as "wine:
# Unhandled ..." and is not retried).
wine_did_not_start() {
  grep -q -E '^(wine client error|wine: (could not|cannot|failed to))' "$1"
}

# A GoogleTest program (COPYLAUNCH_WINE_GTEST=1) prints gtest_main's first
# line before anything else: a run without it never reached main, so Wine
# failed to start it, even where Wine said nothing.
gtest_did_not_start() {
  [ "${COPYLAUNCH_WINE_GTEST:-}" = 1 ] && ! grep -q '^Running main() from' "$1"
}

# Standard error, and a GoogleTest program's output, are kept aside until the
# run ends, so that a run Wine failed to start leaves only the reason for the
# retry behind. A failure of the program is never retried.
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$errors" "$output"' EXIT
attempt=1
while :; do
  status=0
  if [ "${COPYLAUNCH_WINE_GTEST:-}" = 1 ]; then
    wine "$@" >"$output" 2>"$errors" || status=$?
  else
    wine "$@" 2>"$errors" || status=$?
  fi
  if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ]; then
    reason=
    if wine_did_not_start "$errors"; then
      reason=$(head -n 1 "$errors")
    elif gtest_did_not_start "$output"; then
      reason="exit status $status before main"
    fi
    if [ -n "$reason" ]; then
      printf 'wine-run.sh: Wine did not start %s (%s); starting it again\n' \
        "$1" "$reason" >&2
      attempt=$((attempt + 1))
      continue
    fi
  fi
  [ "${COPYLAUNCH_WINE_GTEST:-}" = 1 ] && cat "$output"
  cat "$errors" >&2
  exit "$status"
done
