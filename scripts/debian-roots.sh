#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A new user's first run on the oldest and the newest Debian the project
# builds on: in a minimal root of Debian 11 (CMake 3.18, g++ 10) and one of
# Debian 13 (CMake 3.31, g++ 14), ./run.sh is called from another folder on
# a copy of this project, installs the build tools, builds the tool and
# starts a program; then the .deb is installed there and run. Each run
# checks the exact lines and the exit status.
# Usage: debian-roots.sh PATH/TO/copylaunch_VERSION_amd64.deb
#
# The roots, made by debootstrap from the mirror apt uses, are kept under
# COPYLAUNCH_ROOTS (/var/cache/copylaunch-roots) and reused while their
# packages are current; each run works in a copy, so every run starts as a
# fresh machine, and the downloaded packages are kept beside the roots.
# Where the archive cannot be reached, or not as root, the runs are skipped
# and said so.
# shellcheck disable=SC2016 # the formats of apt and dpkg-query are theirs to expand
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
package=${1:?usage: debian-roots.sh PATH/TO/copylaunch_VERSION_amd64.deb}
package=$(cd "$(dirname "$package")" && pwd)/$(basename "$package")
[ -f "$package" ] || { echo "debian-roots: no package at $package" >&2; exit 1; }
cache=${COPYLAUNCH_ROOTS:-/var/cache/copylaunch-roots}
suites=(bullseye trixie)
# What a root holds beyond debootstrap's; a change makes every root anew.
recipe="debootstrap --variant=minbase --include=git"

say() { echo "debian-roots: $*"; }
skip() {
  say "$*; the Debian 11 and 13 runs are skipped"
  exit 0
}
[ "$(id -u)" = 0 ] || skip "not root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"

# The mirror of Debian that apt itself uses here.
mirror=$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI)' 2>/dev/null |
  awk '$1 == "Debian" && $2 !~ /security/ { print $2; exit }')
mirror=${COPYLAUNCH_DEBIAN_MIRROR:-${mirror%/}}
[ -n "$mirror" ] || skip "apt names no Debian mirror"
for suite in "${suites[@]}"; do
  if ! /usr/lib/apt/apt-helper -o Acquire::http::Timeout=15 -o Acquire::Retries=1 \
    download-file "$mirror/dists/$suite/InRelease" "$(mktemp -u)" >/dev/null 2>&1; then
    skip "the archive ($mirror, $suite) cannot be reached"
  fi
done

mounts=()
work=""
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  mounts=()
}
# Removes a root only when nothing is mounted under it any more.
remove_root() {
  local root=$1
  [ -e "$root" ] || return 0
  if awk -v root="$root/" 'index($2 "/", root) == 1 { found = 1 } END { exit !found }' \
    /proc/self/mounts; then
    echo "debian-roots: $root still has mounts; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
mount_at() {
  local target=$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}
cleanup() {
  unmount_all
  [ -z "$work" ] || remove_root "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_root() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$work" "$@"
}

make_base() {
  local suite=$1 base=$cache/$1 started=$SECONDS
  remove_root "$base.new"
  remove_root "$base"
  if ! debootstrap --variant=minbase --include=git "$suite" "$base.new" "$mirror" \
    >"$cache/$suite.debootstrap.log" 2>&1; then
    tail -n 20 "$cache/$suite.debootstrap.log" >&2
    say "$suite: debootstrap failed (log: $cache/$suite.debootstrap.log)"
    return 1
  fi
  echo "$recipe" >"$base.new/.copylaunch-recipe"
  mv "$base.new" "$base"
  say "$suite: root made in $((SECONDS - started)) s"
}

# A working copy of the suite's root, with /proc, /dev and the kept packages
# mounted, resolv.conf from here, and its package lists brought up to date.
open_work() {
  local suite=$1
  work=$cache/$suite.run
  remove_root "$work"
  cp -a "$cache/$suite" "$work"
  cp /etc/resolv.conf "$work/etc/resolv.conf"
  mkdir -p "$cache/$suite.archives/partial"
  mount_at "$work/proc" -t proc proc
  mount_at "$work/dev" --bind /dev
  mount_at "$work/var/cache/apt/archives" --bind "$cache/$suite.archives"
  in_root apt-get update -qq
}

close_work() {
  unmount_all
  remove_root "$work"
  work=""
}

# What every run prints from a new DEST: copied, started, accepted.
expected=$'The dest file has been deleted.\r\nCoping source file to dest.\r\nStarting the dest.\r\nOK.\r\n'
# The program started: it marks itself started.
program=$'#!/bin/sh\necho started > "$0.started"\n'

run_suite() {
  local suite=$1 started
  local base=$cache/$suite
  if [ ! -d "$base" ] || [ "$(cat "$base/.copylaunch-recipe" 2>/dev/null)" != "$recipe" ]; then
    make_base "$suite"
  else
    say "$suite: root reused"
  fi
  open_work "$suite"
  if in_root apt-get -s upgrade | grep -q '^Inst '; then
    say "$suite: its packages are out of date; the root is made anew"
    close_work
    make_base "$suite"
    open_work "$suite"
  fi
  # The lists just fetched serve the next run's update too.
  rm -rf "${base:?}/var/lib/apt/lists"
  cp -a "$work/var/lib/apt/lists" "$base/var/lib/apt/lists"

  local before
  before=$(in_root dpkg-query -W -f '${Package}\n' | sort)
  mkdir -p "$work/root/copylaunch" "$work/root/elsewhere"
  # The project as it stands here, its builds left out, as a clone has it.
  if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$here" && git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$work/root/copylaunch"
  else
    tar -C "$here" --exclude=./build -cf - . | tar -xf - -C "$work/root/copylaunch"
  fi
  printf '%s' "$program" >"$work/root/elsewhere/program.sh"
  chmod 755 "$work/root/elsewhere/program.sh"

  started=$SECONDS
  run_in_elsewhere "./run.sh" ../copylaunch/run.sh program.sh built.sh
  local took=$((SECONDS - started))
  local added
  added=$(comm -13 <(printf '%s\n' "$before") \
    <(in_root dpkg-query -W -f '${Package}\n' | sort) | tr '\n' ' ')
  say "$suite: ./run.sh installed, built and ran in $took s with" \
    "$(in_root cmake --version | sed -n '1s/^cmake version /CMake /p')," \
    "$(in_root g++ --version | sed -n '1p');" \
    "packages added: $(wc -w <<<"$added") (${added% })"

  # A copy on tmpfs goes through the stream, whose threads wait on each
  # other: a static link that left out part of libpthread fails here.
  mkdir -p "$work/root/elsewhere/memory"
  mount_at "$work/root/elsewhere/memory" -t tmpfs -o size=128m tmpfs
  { printf '%sexit 0\n' "$program"; head -c 48M /dev/zero | tr '\0' '#'; echo; } \
    >"$work/root/elsewhere/memory/large.sh"
  chmod 755 "$work/root/elsewhere/memory/large.sh"
  run_in_elsewhere "the tool through the stream" ../copylaunch/build/tool/copylaunch \
    memory/large.sh memory/copied.sh
  cmp -s "$work/root/elsewhere/memory/large.sh" "$work/root/elsewhere/memory/copied.sh" ||
    { say "$suite: the copy through the stream differs from its source"; return 1; }
  say "$suite: the tool copied 48 MiB on tmpfs through the stream and started it"

  cp "$package" "$work/root/"
  started=$SECONDS
  in_root apt-get install -y -qq --no-install-recommends "/root/$(basename "$package")" \
    >"$work/root/apt.log" 2>&1 || { cat "$work/root/apt.log" >&2; return 1; }
  run_in_elsewhere "the .deb" copylaunch program.sh packaged.sh
  say "$suite: the .deb installed and ran in $((SECONDS - started)) s"
  close_work
}

# One run from /root/elsewhere in the root, its last argument a new DEST
# copied from program.sh: the exact lines, exit 0, and DEST started.
run_in_elsewhere() {
  local what=$1 dest
  shift
  dest=${*: -1}
  local status=0
  in_root sh -c 'cd /root/elsewhere && exec "$@"' sh "$@" \
    >"$work/root/stdout" 2>"$work/root/stderr" </dev/null || status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$work/root/stdout" <(printf '%s' "$expected"); then
    say "$what in the root: exit status $status, standard output:"
    od -c "$work/root/stdout" | head -n 20 >&2
    tail -n 40 "$work/root/stderr" >&2
    return 1
  fi
  local marker=$work/root/elsewhere/$dest.started i
  for ((i = 0; i < 100; i++)); do
    [ -f "$marker" ] && break
    sleep 0.1
  done
  if [ "$(cat "$marker" 2>/dev/null)" != started ]; then
    say "$what in the root: $dest was not started"
    return 1
  fi
}

mkdir -p "$cache"
for suite in "${suites[@]}"; do
  run_suite "$suite"
done
say "both roots passed in $SECONDS s"
