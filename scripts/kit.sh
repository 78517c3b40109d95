#!/usr/bin/env bash
# The kit archives: sets up and builds both trees, then writes
#   build/host/kit/onefile-kit-<version>-linux-x86_64.tar.gz
#   build/host/kit/onefile-kit-<version>-windows-x86_64.zip
# (ONEFILE_BUILD_DIR picks another build folder). The same sources give the same bytes;
# SOURCE_DATE_EPOCH, else the last commit's time, is every entry's time.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/build.sh"
cmake --build "$BUILD/host" --target kit
