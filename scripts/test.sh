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

# New history keeps its subjects short (scripts/check-commits.sh); first, since it is instant.
"$ROOT/scripts/check-commits.sh"
"$ROOT/scripts/build.sh"
ctest --test-dir "$BUILD/host" --output-on-failure -j "$JOBS"
# A Windows test that fails is run once more before it counts: now and then Wine fails to
# start a test program at all (measured: exit at once, no output, about once in ten full
# runs). A test that fails twice still fails the command, and ctest names every retry.
ctest --test-dir "$BUILD/win" --output-on-failure -j "$JOBS" --repeat until-pass:2 "$@"
