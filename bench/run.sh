#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the optimised tool and the benchmark, runs every case and writes the
# table, a CSV and a plot into bench/results/ (or $BENCH_OUT).
#   bench/run.sh
# Knobs: BENCH_RUNS (rounds per size, default 7), BENCH_SMALL_RUNS (31),
# BENCH_RETRY_RUNS (3), BENCH_LARGEST_MIB (1024), TMPDIR (where files go).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BENCH_OUT:-$here/results}

"$root/scripts/install-deps.sh" native
if ! command -v gnuplot >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends gnuplot-nox >/dev/null
  else
    echo "bench: please install gnuplot (Debian package gnuplot-nox)" >&2
    exit 1
  fi
fi

# Fresh, so that flags cached by an older configure cannot outlive the preset.
cmake --preset bench --fresh -S "$root" >/dev/null
cmake --build --preset bench --target copylaunch >/dev/null
build="$root/build/bench"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$build/bench_driver" "$here/driver.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$build/streams_copy" "$here/streams_copy.cpp"
# The tool with a clock on its calls, for the phases; the tool itself is the
# release build above and prints nothing extra.
g++ -std=c++20 -O2 -Wall -Wextra -Werror -static -I"$root/src" \
  -o "$build/copylaunch_phases" "$here/phase_main.cpp" "$build/libcopylaunch_core.a"

work=$(mktemp -d "${TMPDIR:-/tmp}/copylaunch-bench.XXXXXX")
cleanup() {
  chattr -i "$work/stuck/stuck.bin" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The openers answer at once, so the runs measure the job and not a desktop.
# The tool asks gio first when it is on PATH.
mkdir -p "$work/bin"
for opener in gio xdg-open; do
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/$opener"
  chmod +x "$work/bin/$opener"
done
export PATH="$work/bin:$PATH"

mkdir -p "$out"
"$build/bench_driver" "$build/copylaunch" "$build/streams_copy" "$build/copylaunch_phases" \
  "$work" "$out" \
  | tee "$out/table.txt"

gnuplot <<PLOT
set terminal pngcairo size 900,560 font "sans,10" noenhanced
set output "$out/throughput.png"
set title "Whole run, source in the page cache (median of the runs)"
set xlabel "source size (MiB)"
set ylabel "throughput (MiB/s)"
set logscale x 2
set logscale y 10
set grid
set key left top
plot "$out/throughput.dat" using 1:2 with linespoints lw 2 title "copylaunch", \
     "" using 1:3 with linespoints lw 2 title "peer job: cp && xdg-open", \
     "" using 1:4 with linespoints lw 2 title "streams baseline", \
     "" using 1:5 with lines dt 2 lc rgb "gray40" title "memory floor (two copies)", \
     "" using 1:6 with lines dt 3 lc rgb "gray60" title "first touch of fresh huge pages"
PLOT
echo "bench: table, CSV and plot in $out"
