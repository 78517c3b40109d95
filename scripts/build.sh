#!/usr/bin/env bash
# Sets up the machine, then configures and builds both trees:
#   build/host  the packer and the host tools (native compiler, Debian's libzstd)
#   build/win   the launcher, its test launchers and the Windows tests (mingw-w64)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
# setup.sh prints the launcher's libzstd prefix, then the Windows packer's.
SETUP_OUT="$("$ROOT/scripts/setup.sh")"
ZSTD_ROOT="$(sed -n 1p <<<"$SETUP_OUT")"
ZSTD_MT_ROOT="$(sed -n 2p <<<"$SETUP_OUT")"

# Both trees are configured before either is built: each build brings the outputs of
# the other that it uses up to date (cmake/BuildOrder.cmake).
cmake -S "$ROOT" -B "$BUILD/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DONEFILE_WINDOWS_BUILD_DIR="$BUILD/win" >/dev/null
cmake -S "$ROOT" -B "$BUILD/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DONEFILE_ZSTD_ROOT="$ZSTD_ROOT" -DONEFILE_PACKER_ZSTD_ROOT="$ZSTD_MT_ROOT" \
  -DONEFILE_HOST_TOOLS_DIR="$BUILD/host" >/dev/null
cmake --build "$BUILD/win"
cmake --build "$BUILD/host"
