#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the optimised tool and the benchmark, runs the cases and writes the
# table, the goal lines, a CSV and plots into bench/results/ (or $BENCH_OUT).
#   bench/run.sh
# Knobs:
#   BENCH_CASES         the cases, in order (default
#                       "warm cold fastdisk tmpfs share btrfs xfs retry
#                       manyfiles manyshare sparse"; also fromshare)
#   BENCH_BASELINE_REF  a git revision: its tool is built and run beside the
#                       tool and the peer job in every case (unset: not run)
#   BENCH_RUNS (7), BENCH_SMALL_RUNS (31, warm 4 KiB), BENCH_COLD_RUNS (5),
#   BENCH_SHARE_RUNS (5), BENCH_RETRY_RUNS (3)   rounds per size
#   BENCH_MANY_RUNS (21), BENCH_MANY_FILES (100000 on the disk),
#   BENCH_MANY_SHARE_FILES (20000 on the share)   the folders of many files
#   BENCH_SPARSE_RUNS (7)   rounds of each sparse source
#   BENCH_LARGEST_MIB   the largest source (1024)
#   BENCH_SHARE_DELAY_US  the share's added delay each way (1000)
#   TMPDIR              where the run's folder goes; warm and cold use its
#                       file system
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${BENCH_OUT:-$here/results}
cases=${BENCH_CASES-warm cold fastdisk tmpfs share btrfs xfs retry manyfiles manyshare sparse}
largest_mib=${BENCH_LARGEST_MIB:-1024}
share_delay_us=${BENCH_SHARE_DELAY_US:-1000}
started=$(date +%s)
for case_name in $cases; do
  case $case_name in
    warm | cold | fastdisk | tmpfs | share | fromshare | btrfs | xfs | retry | manyfiles | manyshare | sparse) ;;
    *)
      echo "bench: unknown case $case_name in BENCH_CASES" >&2
      exit 1 ;;
  esac
done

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

# Builds the tool of the tree at $1 with that tree's bench preset, and the
# targets named after it. Fresh, so that flags cached by an older configure
# cannot outlive the preset.
build_tool() {
  local tree=$1
  shift
  (cd "$tree" && cmake --preset bench --fresh >/dev/null &&
    cmake --build --preset bench --target copylaunch "$@" -j 6 >/dev/null)
}

# The benchmark's own programs are targets of the tree beside the tool (the
# timed tool, bench/phase_main.cpp, prints nothing extra).
build_tool "$root" bench_driver streams_copy disk_floor copylaunch_phases relay
build="$root/build/bench"

# The tool as it was at the baseline revision, built once per commit into a
# folder of its own from `git archive`, so the worktree and its git state are
# left alone.
today=()
today_text="not run (BENCH_BASELINE_REF unset)"
if [ -n "${BENCH_BASELINE_REF:-}" ]; then
  if ! commit=$(git -C "$root" rev-parse --verify --quiet "${BENCH_BASELINE_REF}^{commit}"); then
    echo "bench: BENCH_BASELINE_REF=$BENCH_BASELINE_REF is no revision of $root" >&2
    exit 1
  fi
  today_root="$root/build/today-$commit"
  if [ ! -x "$today_root/build/bench/copylaunch" ]; then
    rm -rf "$today_root"
    mkdir -p "$today_root"
    git -C "$root" archive "$commit" | tar -x -C "$today_root"
    if ! build_tool "$today_root"; then
      echo "bench: the tool of $commit does not build with its bench preset" >&2
      exit 1
    fi
  fi
  today=(--today "$today_root/build/bench/copylaunch")
  today_text="${BENCH_BASELINE_REF} = $(git -C "$root" log -1 --format='%h %s' "$commit")"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/copylaunch-bench.XXXXXX")
mounts=()
# shellcheck source=bench/share.sh
source "$here/share.sh"
cleanup() {
  share_down
  # The last mounted first: the fast disk's image lies on a mount of its own.
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || true
  done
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
rm -f "$out"/{results.csv,goals.txt,phases.csv,throughput.dat,throughput.png,cases.dat,cases.png}
own_fs=$(df --output=fstype "$work" | tail -n 1 | tr -d ' ')
{
  echo "copylaunch benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "tool: $(git -C "$root" log -1 --format='%h %s' HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (with changes)')"
  echo "today's tool: $today_text"
  echo "cases: $cases; largest source $largest_mib MiB; $(nproc) cpus online"
  # Where the disk is told of every freed block (discard), deleting a large
  # old destination costs time inside the run that no floor pays.
  # Without a journal ext4 tells the disk of them inside the unlink.
  journal=""
  majmin=$(findmnt -no MAJ:MIN -T "$work" 2>/dev/null | tr -d " " || true)
  device=""
  if [ -n "$majmin" ] && [ -e "/sys/dev/block/$majmin" ]; then
    device=$(basename "$(readlink -f "/sys/dev/block/$majmin")")
  fi
  if [ "$own_fs" = ext4 ] && [ -n "$device" ] &&
    ! compgen -G "/proc/fs/jbd2/$device-*" >/dev/null; then
    journal=", no journal"
  fi
  echo "work folder: $own_fs mounted with $(findmnt -no OPTIONS -T "$work" 2>/dev/null || echo '(options unknown)')$journal"
} | tee "$out/table.txt"

# A source, the destinations of the commands (the tool, the two peer jobs,
# today's tool, three floors) and a new copy beside its old destination, with
# room to spare.
image_mib=$((9 * largest_mib + 768))
driver() {
  "$build/bench_driver" "$1" --tool "$build/copylaunch" "${today[@]}" \
    --floor "$build/disk_floor" --work "$work" --out "$out" "${@:2}" |
    tee -a "$out/table.txt"
}
skip() {
  "$build/bench_driver" "$1" --skip "$2" --tool "$build/copylaunch" \
    --work "$work" --out "$out" --folder "$work" | tee -a "$out/table.txt"
}

share_state=down
for case_name in $cases; do
  folder="$work/case-$case_name"
  mkdir -p "$folder"
  case $case_name in
    warm)
      driver warm --folder "$folder" --streams "$build/streams_copy" \
        --phases "$build/copylaunch_phases" \
        --label "$own_fs under ${TMPDIR:-/tmp}, source in the page cache" ;;
    cold)
      if [ "$own_fs" = tmpfs ]; then
        skip cold "TMPDIR is on tmpfs, whose pages cannot be dropped; point TMPDIR at a disk"
      else
        driver cold --folder "$folder" \
          --label "$own_fs under ${TMPDIR:-/tmp}, caches dropped before every timed run"
      fi ;;
    fastdisk)
      # ext4 on a loop device whose file lies in memory: a disk that takes
      # the bytes as fast as the page cache does.
      backing="$work/fastdisk-memory"
      mkdir -p "$backing"
      made=ok
      : >"$work/mount.log"
      if mount -t tmpfs -o "size=$((image_mib + 64))m" none "$backing" 2>"$work/mount.log"; then
        mounts+=("$backing")
        truncate -s "${image_mib}M" "$backing/ext4.img"
        mkfs.ext4 -q -F "$backing/ext4.img" >>"$work/mount.log" 2>&1 || made=no
        [ $made = ok ] && { mount -o loop "$backing/ext4.img" "$folder" 2>>"$work/mount.log" || made=no; }
      else
        made=no
      fi
      if [ $made = no ]; then
        umount "$backing" 2>/dev/null || true
        skip fastdisk "cannot be mounted here: $(tr '\n' ' ' <"$work/mount.log")"
        continue
      fi
      mounts+=("$folder")
      driver fastdisk --folder "$folder" \
        --label "ext4 on a loop device whose image lies in a tmpfs, source in the page cache"
      umount "$folder"
      umount "$backing" ;;
    tmpfs | btrfs | xfs)
      made=ok
      : >"$work/mount.log"
      if [ "$case_name" = tmpfs ]; then
        mount -t tmpfs -o "size=${image_mib}m" none "$folder" 2>"$work/mount.log" || made=no
      elif ! command -v "mkfs.$case_name" >/dev/null; then
        echo "mkfs.$case_name is missing" >"$work/mount.log"
        made=no
      else
        truncate -s "${image_mib}M" "$work/$case_name.img"
        if [ "$case_name" = xfs ]; then
          mkfs.xfs -q -m reflink=1 "$work/$case_name.img" >"$work/mount.log" 2>&1 || made=no
        else
          mkfs.btrfs -q "$work/$case_name.img" >"$work/mount.log" 2>&1 || made=no
        fi
        [ $made = ok ] && { mount -o loop "$work/$case_name.img" "$folder" 2>>"$work/mount.log" || made=no; }
      fi
      if [ $made = no ]; then
        skip "$case_name" "cannot be mounted here: $(tr '\n' ' ' <"$work/mount.log")"
        continue
      fi
      mounts+=("$folder")
      label="$case_name mounted for the run"
      [ "$case_name" = tmpfs ] || label="$case_name on a loop image made for the run"
      [ "$case_name" = xfs ] && label="$label (reflink=1)"
      driver "$case_name" --folder "$folder" --label "$label"
      umount "$folder"
      rm -f "$work/$case_name.img" ;;
    manyfiles)
      driver manyfiles --folder "$folder" \
        --label "$own_fs under ${TMPDIR:-/tmp}" ;;
    sparse)
      driver sparse --folder "$folder" \
        --label "$own_fs under ${TMPDIR:-/tmp}, sources of a few blocks and long holes" ;;
    share | fromshare | manyshare)
      if [ "$share_state" = down ]; then
        if share_up "$work/share" "$share_delay_us" "$build/relay"; then
          share_state=up
        else
          share_state="cannot be built here: $share_why"
        fi
      fi
      if [ "$share_state" != up ]; then
        skip "$case_name" "$share_state"
        continue
      fi
      through="sshfs to sshd on 127.0.0.1 through a relay adding $share_delay_us us each way"
      if [ "$case_name" = manyshare ]; then
        mkdir -p "$work/share/export/manyshare"
        driver manyshare --folder "$work/share/mount/manyshare" \
          --local "$work/share/export/manyshare" --label "$through"
      elif [ "$case_name" = share ]; then
        driver share --folder "$work/share/mount" --local "$work/share/export" \
          --label "$through; source and destination on the share"
      else
        driver fromshare --folder "$work/share/mount" --local "$work/share/export" \
          --dest-folder "$folder" \
          --label "$through; source on the share, destination on $own_fs"
      fi ;;
    retry)
      driver retry --folder "$folder" --label "a destination that cannot be deleted" ;;
  esac
done
share_down

{
  echo
  echo "goals (copylaunch / the floors and the peer jobs, medians of alternating runs in one run; today's tool: $today_text)"
  cat "$out/goals.txt" 2>/dev/null || true
  echo
  echo "bench: took $(($(date +%s) - started)) s"
} | tee -a "$out/table.txt"

if [ -s "$out/throughput.dat" ]; then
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
set datafile missing "-"
plot "$out/throughput.dat" using 1:2 with linespoints lw 2 title "copylaunch", \
     "" using 1:3 with linespoints lw 2 title "peer job: cp && xdg-open", \
     "" using 1:7 with linespoints lw 2 title "today's tool", \
     "" using 1:4 with linespoints lw 2 title "streams baseline", \
     "" using 1:5 with lines dt 2 lc rgb "gray40" title "memory floor (two copies)", \
     "" using 1:6 with lines dt 3 lc rgb "gray60" title "first touch of fresh huge pages"
PLOT
fi

# copylaunch / peer job, one group of bars a case.
if [ -s "$out/results.csv" ]; then
  python3 - "$out/results.csv" >"$out/cases.dat" <<'TABLE'
import csv, sys
rows = [row for row in csv.DictReader(open(sys.argv[1])) if row["case"] != "retry"]
median = {(row["case"], int(row["size_bytes"]), row["command"]): float(row["median_s"])
          for row in rows}
sizes = sorted({int(row["size_bytes"]) for row in rows})
def text(size):
    return "%dKiB" % (size >> 10) if size < 1 << 20 else "%dMiB" % (size >> 20)
print("case " + " ".join(text(size) for size in sizes))
for name in dict.fromkeys(row["case"] for row in rows):
    cells = []
    for size in sizes:
        tool = median.get((name, size, "copylaunch"))
        peer = median.get((name, size, "peer job"))
        cells.append("%.4f" % (tool / peer) if tool and peer else "-")
    print(name + " " + " ".join(cells))
TABLE
  columns=$(head -n 1 "$out/cases.dat" | wc -w)
  gnuplot <<PLOT
set terminal pngcairo size 900,520 font "sans,10" noenhanced
set output "$out/cases.png"
set title "copylaunch / peer job (cp && xdg-open) in each case, median of the runs"
set ylabel "time ratio (below 1: the tool is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y 10
set yrange [0.1:10]
set grid ytics
set key left top
set datafile missing "-"
plot for [c=2:$columns] "$out/cases.dat" using c:xtic(1) title columnheader(c), 1 with lines dt 2 lc rgb "gray30" title "as fast as the peer job"
PLOT
fi
echo "bench: table and goals in $out/table.txt; results.csv, goals.txt, phases.csv and plots there too"
