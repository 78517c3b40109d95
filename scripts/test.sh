#!/usr/bin/env bash
# The test command: set up, build, and run every test (host tests natively, Windows
# tests under Wine with a private WINEPREFIX inside the build tree).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
# At most 8 tests at once: under heavy load Wine's CreateProcessW now and then fails
# with ERROR_INTERNAL_ERROR, and every end-to-end test starts processes.
CORES="$(nproc)"
JOBS="${ONEFILE_TEST_JOBS:-$(( CORES < 8 ? CORES : 8 ))}"

"$ROOT/scripts/build.sh"
ctest --test-dir "$BUILD/host" --output-on-failure -j "$JOBS"
ctest --test-dir "$BUILD/win" --output-on-failure -j "$JOBS" "$@"
