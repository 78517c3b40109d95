#!/usr/bin/env bash
# Line and branch coverage of the launcher by the Windows tests under Wine.
#
#   scripts/coverage.sh [ctest arguments...]   e.g. -R CachedMode to measure a few tests
#
# Builds both trees in build/coverage/ (the Windows tree with ONEFILE_COVERAGE: the
# launcher code, the template that onefile-pack copies included, carries gcov counters),
# runs the Windows tests under Wine, and prints per launcher file and for three groups:
#   runs on Windows   every line but the Wine-only ones
#   Windows-only      the Windows forms of the platform table and what only they call
#   Wine-only         the Wine forms, target/wine/ and what only they call
# (scripts/coverage_report.py holds the grouping). Counts are written when a process
# ends through exit(); a process ended by TerminateProcess, ExitProcess or the fail-fast
# end writes none, and the report names the tests whose processes end so.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_COVERAGE_DIR:-$ROOT/build/coverage}"
CORES="$(nproc)"
JOBS="${ONEFILE_TEST_JOBS:-$(( CORES < 8 ? CORES : 8 ))}"

SETUP_OUT="$("$ROOT/scripts/setup.sh")"
ZSTD_ROOT="$(sed -n 1p <<<"$SETUP_OUT")"
ZSTD_MT_ROOT="$(sed -n 2p <<<"$SETUP_OUT")"

cmake -S "$ROOT" -B "$BUILD/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DONEFILE_WINDOWS_BUILD_DIR="$BUILD/win" >/dev/null
cmake -S "$ROOT" -B "$BUILD/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DONEFILE_ZSTD_ROOT="$ZSTD_ROOT" -DONEFILE_PACKER_ZSTD_ROOT="$ZSTD_MT_ROOT" \
  -DONEFILE_HOST_TOOLS_DIR="$BUILD/host" -DONEFILE_COVERAGE=ON >/dev/null
cmake --build "$BUILD/win"

# Counts of an earlier run would add to this one's.
find "$BUILD/win" -name '*.gcda' -delete
# The counts files' names are the objects' Unix paths; under Wine "Z:" makes them reach
# the same files from any current drive.
export GCOV_PREFIX=Z: GCOV_PREFIX_STRIP=0
status=0
ctest --test-dir "$BUILD/win" -j "$JOBS" --output-on-failure --repeat until-pass:2 "$@" \
  >"$BUILD/ctest.log" 2>&1 || status=$?
tail -n 3 "$BUILD/ctest.log"

python3 "$ROOT/scripts/coverage_report.py" --root "$ROOT" --build "$BUILD/win" \
  --gcov x86_64-w64-mingw32-gcov-posix --tests "$ROOT/tests/windows"
if [ "$status" -ne 0 ]; then
  echo "coverage: some tests failed (see $BUILD/ctest.log); the figures count what ran" >&2
fi
exit "$status"
