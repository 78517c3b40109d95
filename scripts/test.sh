#!/usr/bin/env bash
# The test command: set up, build, and run every test (host tests natively, Windows
# tests under Wine with a private WINEPREFIX inside the build tree).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
JOBS="${ONEFILE_TEST_JOBS:-$(nproc)}"

"$ROOT/scripts/build.sh"
ctest --test-dir "$BUILD/host" --output-on-failure -j "$JOBS"
ctest --test-dir "$BUILD/win" --output-on-failure -j "$JOBS" "$@"
