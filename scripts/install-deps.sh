#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing need, when it is missing, showing
# apt-get's progress on standard error; not as root, it names the packages.
# Usage: install-deps.sh tool|native|all
#   tool    what building the tool alone needs (./run.sh, the tool preset)
#   native  and what the native preset's tests and packages need
#   all     and what every preset of ./test.sh needs
set -euo pipefail
what=${1:-all}
case $what in tool | native | all) ;; *)
  echo "usage: install-deps.sh tool|native|all" >&2
  exit 2
  ;;
esac
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have make || need+=(make)
install_needed() {
  [ ${#need[@]} -eq 0 ] && exit 0
  if [ "$(id -u)" = 0 ] && have apt-get; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >&2
    apt-get install -y "$@" "${need[@]}" >&2
  else
    echo "Please install these Debian packages (or their counterparts): ${need[*]}" >&2
    exit 1
  fi
}
# The build tools alone, without what apt-get would recommend beside them.
if [ "$what" = tool ]; then
  install_needed --no-install-recommends
  exit 0
fi
have python3 || need+=(python3)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The launch tests ask the desktop's real openers, under a virtual display.
have xdg-open || need+=(xdg-utils)
have gio || need+=(libglib2.0-bin)
have desktop-file-validate || need+=(desktop-file-utils)
have update-mime-database || need+=(shared-mime-info)
have Xvfb || need+=(xvfb)
# The terminal tests: xdg-open's generic mode hands text to run-mailcap,
# whose rule runs less.
have run-mailcap || need+=(mailcap)
[ -f /etc/mime.types ] || need+=(media-types)
have less || need+=(less)
# The Debian package and its manual page: packing, checking, rendering.
have dpkg-deb || need+=(dpkg)
have dpkg-parsechangelog || need+=(dpkg-dev)
have lintian || need+=(lintian)
have mandoc || need+=(mandoc)
have man || need+=(man-db)
have nroff || need+=(groff-base)
have readelf || need+=(binutils)
# The file-system tests and the benchmark make btrfs, XFS and ext4 images,
# mount a FUSE file system and read extents.
have filefrag || need+=(e2fsprogs)
have mkfs.ext4 || need+=(e2fsprogs)
have mkfs.btrfs || need+=(btrfs-progs)
have mkfs.xfs || need+=(xfsprogs)
have bindfs || need+=(bindfs)
# The power-cut test's own FUSE file system runs on the system's python3.
/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1 || need+=(python3-fusepy)
# The RPM package: packing, checking, unpacking.
have rpmbuild || need+=(rpm)
have rpm2cpio || need+=(rpm2cpio)
have cpio || need+=(cpio)
have rpmlint || need+=(rpmlint)
# The system-call fault sweep fails each call of a real run with strace.
have strace || need+=(strace)
# The README's Ansible play, run against this machine; it stops the old
# instance with fuser.
have ansible-playbook || need+=(ansible-core)
have fuser || need+=(psmisc)
# The format check of every C++ file.
have clang-format || need+=(clang-format)
if [ "$what" = all ]; then
  # The fuzz preset: clang with libFuzzer and the sanitizer runtimes.
  have clang++ || need+=(clang)
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null ||
    need+=(libclang-rt-14-dev)
  # Static analysis of src/ (scripts/run-clang-tidy.sh).
  have clang-tidy || need+=(clang-tidy)
  # ./run.sh and the .deb are tried in minimal roots of older and newer
  # Debian releases (scripts/debian-roots.sh).
  have debootstrap || need+=(debootstrap)
  # The black-box fault tests make a file immutable.
  have chattr || need+=(e2fsprogs)
  # The Windows build: mingw-w64 (its POSIX-threads compiler) and 64-bit Wine.
  have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
  { have wine && [ -x /usr/lib/wine/wine64 ]; } || need+=(wine wine64)
  # The Windows Installer package (wixl builds it, msibuild and msiinfo
  # edit and read its tables) and its optional signing.
  have wixl || need+=(wixl)
  { have msibuild && have msiinfo; } || need+=(msitools)
  have osslsigncode || need+=(osslsigncode)
  have openssl || need+=(openssl)
fi
install_needed
