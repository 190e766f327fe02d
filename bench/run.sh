#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the optimised tool and the benchmark, runs every case and writes the
# table, a CSV and a plot into bench/results/ (or $BENCH_OUT).
#   bench/run.sh
# Knobs: BENCH_RUNS (rounds per size, default 7), BENCH_SMALL_RUNS (31),
# BENCH_RETRY_RUNS (3), BENCH_LARGEST_MIB (1024), TMPDIR (where files go),
# BENCH_FILE_SYSTEMS ("own btrfs xfs tmpfs"; empty for the machine's alone).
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
cmake --build --preset bench --target copylaunch bench_driver streams_copy copylaunch_phases >/dev/null
build="$root/build/bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/copylaunch-bench.XXXXXX")
mounts=()
cleanup() {
  for point in "${mounts[@]}"; do umount "$point" 2>/dev/null || true; done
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

# The tool against the peer job on each file system that can be mounted here:
# the machine's own, and btrfs and XFS loop images and a tmpfs made for the
# run. One that cannot be made or mounted is said and left out.
rm -f "$out/file-systems.csv"
: >"$out/file-systems.txt"
largest_mib=${BENCH_LARGEST_MIB:-1024}
# A source and the two destinations, with room to spare.
image_mib=$((3 * largest_mib + 768))
for fs in ${BENCH_FILE_SYSTEMS-own btrfs xfs tmpfs}; do
  folder="$work/fs-$fs"
  mkdir -p "$folder"
  made=ok
  case $fs in
    own) ;;
    tmpfs) mount -t tmpfs -o "size=${image_mib}m" none "$folder" 2>"$work/mount.log" || made=no ;;
    btrfs | xfs)
      if ! command -v "mkfs.$fs" >/dev/null; then
        echo "mkfs.$fs is missing" >"$work/mount.log"
        made=no
      else
        truncate -s "${image_mib}M" "$work/$fs.img"
        if [ "$fs" = xfs ]; then
          mkfs.xfs -q -m reflink=1 "$work/$fs.img" >"$work/mount.log" 2>&1 || made=no
        else
          mkfs.btrfs -q "$work/$fs.img" >"$work/mount.log" 2>&1 || made=no
        fi
        [ $made = ok ] && { mount -o loop "$work/$fs.img" "$folder" 2>>"$work/mount.log" || made=no; }
      fi ;;
  esac
  if [ $made = no ]; then
    echo "file system: $fs cannot be mounted here, left out: $(tr '\n' ' ' <"$work/mount.log")" \
      | tee -a "$out/file-systems.txt"
    continue
  fi
  [ "$fs" = own ] || mounts+=("$folder")
  name=$fs
  [ "$fs" = own ] && name="own ($(df --output=fstype "$folder" | tail -n 1))"
  "$build/bench_driver" --file-system "${name// /}" "$build/copylaunch" "$folder" "$out" \
    | tee -a "$out/file-systems.txt"
  if [ "$fs" != own ]; then
    umount "$folder"
    rm -f "$work/$fs.img"
  fi
done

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

# The file systems' ratios, one group of bars a file system.
if [ -s "$out/file-systems.csv" ]; then
  python3 - "$out/file-systems.csv" >"$out/file-systems.dat" <<'TABLE'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
sizes = sorted({int(row["size_bytes"]) for row in rows})
print("file_system " + " ".join("%dMiB" % (size >> 20) for size in sizes))
for name in dict.fromkeys(row["file_system"] for row in rows):
    ratio = {int(row["size_bytes"]): row["ratio"] for row in rows if row["file_system"] == name}
    print(name + " " + " ".join(ratio.get(size, "-") for size in sizes))
TABLE
  columns=$(head -n 1 "$out/file-systems.dat" | wc -w)
  gnuplot <<PLOT
set terminal pngcairo size 900,520 font "sans,10" noenhanced
set output "$out/file-systems.png"
set title "copylaunch / peer job (cp && xdg-open) on each file system, median of the runs"
set ylabel "time ratio (below 1: the tool is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y 10
set yrange [0.1:10]
set grid ytics
set key left top
set datafile missing "-"
plot for [c=2:$columns] "$out/file-systems.dat" using c:xtic(1) title columnheader(c), 1 with lines dt 2 lc rgb "gray30" title "as fast as the peer job"
PLOT
fi
echo "bench: file systems in $out/file-systems.txt, .csv and .png"
