#!/usr/bin/env bash
# Installs everything the project needs on a Debian machine; quick when it is already there.
#
# Host packages (compilers, Wine, GoogleTest sources, libzstd, the stb image headers, and
# for the tests an independent PE parser and an Authenticode signer) come from apt; the
# kit archives carry the copyright files of the libraries they link. The
# Windows libzstd is built from Debian's own source package and cached, so a second run
# only checks that the cached builds are present. It comes in two flavours: the
# launcher's (decoder use only, no threads) and the Windows packer's (with
# multithreading, and with Debian's patches to the library applied, so that its frames
# are byte for byte those of the host's libzstd).
#
# Prints two lines: the prefix of the launcher's libzstd, then that of the packer's.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${ONEFILE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/onefile-deps}"
MINGW_TRIPLE=x86_64-w64-mingw32

PACKAGES=(
  cmake ninja-build make
  g++ pkg-config
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev gcc-mingw-w64-base
  wine wine64
  googletest
  libzstd-dev zstd
  libstb-dev patch
  python3 python3-pefile osslsigncode openssl
  xz-utils ca-certificates
)

# Fuzzing (scripts/fuzz.sh) needs clang and its libFuzzer and sanitizer runtimes; only
# `setup.sh --fuzz` installs them. The test command's corpus replay builds with g++.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-dev)
fi

log() { printf 'setup: %s\n' "$*" >&2; }

# Runs a build step with its output appended to LOG; when it fails, the step and the
# last lines of LOG are shown, and setup stops.
logged() {
  local build_log="$1"
  shift
  if ! "$@" >>"$build_log" 2>&1; then
    log "failed: $* (last lines of $build_log:)"
    tail -n 40 "$build_log" >&2
    exit 1
  fi
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

install_packages() {
  local missing
  missing="$(missing_packages)"
  [ -z "$missing" ] && return 0
  log "installing: $(echo $missing | tr '\n' ' ')"
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

release_suite() {
  . /etc/os-release
  echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
}

# Writes a deb-src entry for the release suite, taken from the machine's own Debian
# entry, so no host name is ever baked into this repository.
ensure_deb_src() {
  local suite="$1" target=/etc/apt/sources.list.d/onefile-deb-src.sources
  [ -f "$target" ] && return 0
  # The machine may serve sources already; then its apt setup stays as it is.
  apt-get source --print-uris -qq "libzstd/$suite" >/dev/null 2>&1 && return 0
  local uris="" signed="" src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    # First deb822 stanza that serves the release suite (not -security, not -updates).
    read -r uris signed < <(awk -v suite="$suite" '
      BEGIN { RS=""; FS="\n" }
      {
        u=""; s=""; k=""; ok=0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/)      { u=$i; sub(/^URIs:[ \t]*/, "", u) }
          if ($i ~ /^Signed-By:/) { k=$i; sub(/^Signed-By:[ \t]*/, "", k) }
          if ($i ~ /^Suites:/)    { s=$i; n=split(s, a, /[ \t]+/); for (j = 2; j <= n; j++) if (a[j] == suite) ok=1 }
        }
        if (ok && u != "") { print u, k; exit }
      }' "$src")
  fi
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    uris="$(awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }' /etc/apt/sources.list)"
  fi
  [ -n "$uris" ] || { log "no apt source for suite '$suite' found"; exit 2; }
  log "adding deb-src entry for $suite"
  {
    echo "Types: deb-src"
    echo "URIs: $uris"
    echo "Suites: $suite"
    echo "Components: main"
    [ -n "$signed" ] && echo "Signed-By: $signed"
  } | as_root tee "$target" >/dev/null
  as_root apt-get update -qq
}

# A static libzstd for x86_64-w64-mingw32 in PREFIX, built in WORK from Debian's source
# package, with multithreading ON or OFF; with PATCHES "debian" the package's own
# patches are applied first. LABEL names it in the log.
build_mingw_zstd() {
  local prefix="$1" work="$2" threads="$3" patches="$4" label="$5"
  local stamp="$prefix/.built"
  [ -f "$stamp" ] && [ -f "$prefix/lib/libzstd.a" ] && return 0
  local suite
  suite="$(release_suite)"
  ensure_deb_src "$suite"
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  local build_log="$work/build.log"
  log "fetching libzstd source ($suite)$label; output in $build_log"
  (cd "$work" && logged "$build_log" apt-get source --download-only -qq "libzstd/$suite")
  local orig
  orig="$(ls "$work"/libzstd_*.orig.tar.* | head -n1)"
  tar -xf "$orig" -C "$work"
  local srcdir
  srcdir="$(find "$work" -maxdepth 1 -mindepth 1 -type d | head -n1)"
  if [ "$patches" = debian ]; then
    local debian patch
    debian="$(ls "$work"/libzstd_*.debian.tar.* | head -n1)"
    tar -xf "$debian" -C "$srcdir"
    if [ -f "$srcdir/debian/patches/series" ]; then
      while read -r patch; do
        case "$patch" in ''|'#'*) continue ;; esac
        logged "$build_log" patch -s -p1 -d "$srcdir" -i "$srcdir/debian/patches/$patch"
      done <"$srcdir/debian/patches/series"
    fi
  fi
  log "building libzstd for $MINGW_TRIPLE (multithreading $threads)$label"
  logged "$build_log" cmake -S "$srcdir/build/cmake" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_MULTITHREAD_SUPPORT="$threads" -DZSTD_LEGACY_SUPPORT=OFF
  logged "$build_log" cmake --build "$work/build"
  logged "$build_log" cmake --install "$work/build"
  # Some releases install to lib64 or name the archive libzstd_static.a.
  if [ ! -f "$prefix/lib/libzstd.a" ]; then
    local a
    a="$(find "$prefix" -name 'libzstd*.a' | head -n1)"
    mkdir -p "$prefix/lib"
    cp "$a" "$prefix/lib/libzstd.a"
  fi
  touch "$stamp"
}

install_packages
# The launcher's: it only decodes, so no threads. The Windows packer's: threads, and
# Debian's fixes, which change what the compressor emits (the block splitter fix does):
# without them the two packers would write different frames.
build_mingw_zstd "$CACHE/zstd-mingw" "$CACHE/zstd-src" OFF orig ""
build_mingw_zstd "$CACHE/zstd-mingw-mt" "$CACHE/zstd-src-mt" ON debian " for the Windows packer"
echo "$CACHE/zstd-mingw"
echo "$CACHE/zstd-mingw-mt"
