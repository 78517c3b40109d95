#!/usr/bin/env bash
# Runs one fuzz target for SECONDS (default 60), in the background-friendly way: nice,
# and libFuzzer's fork mode, which goes on after a finding and keeps every one.
#   scripts/fuzz.sh TARGET [SECONDS] [more libFuzzer flags]
#   scripts/fuzz.sh --list
# Targets: launcher_payload pe_image launcher_template main_entry packed_launcher
# payload_reader png ico x86_filter x86_split (fuzz/CMakeLists.txt). Builds the clang targets in build/fuzz
# and starts from the corpus kept there, topped up with fuzz/make_corpus.py's seeds and
# reproducers and fuzz/reproducers/TARGET. Findings go to build/fuzz/findings/TARGET;
# the last status line shows coverage (cov, ft), executions and what was found.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
TARGETS="launcher_payload pe_image launcher_template main_entry packed_launcher payload_reader png ico x86_filter x86_split"

if [ "${1:-}" = "--list" ]; then
  echo "$TARGETS"
  exit 0
fi
TARGET="${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer flags] (or --list)}"
SECONDS_TO_RUN="${2:-60}"
shift $(( $# < 2 ? $# : 2 ))
case " $TARGETS " in
  *" $TARGET "*) ;;
  *) echo "fuzz.sh: no target $TARGET (scripts/fuzz.sh --list)" >&2; exit 1 ;;
esac

"$ROOT/scripts/setup.sh" --fuzz >/dev/null
# The seeds come from the build's own outputs (template, fixtures, forged payloads).
if [ ! -x "$BUILD/host/tests/host/payload-forge" ] || [ ! -f "$BUILD/win/launcher/onefile-launcher-template.exe" ]; then
  "$ROOT/scripts/build.sh"
fi

FUZZ="$BUILD/fuzz"
cmake -S "$ROOT/fuzz" -B "$FUZZ/targets" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DONEFILE_FUZZ_ENGINE=libfuzzer >/dev/null
cmake --build "$FUZZ/targets" --target "fuzz_$TARGET" >/dev/null

python3 "$ROOT/fuzz/make_corpus.py" "$BUILD/host" "$BUILD/win" "$FUZZ/inputs"
CORPUS="$FUZZ/corpus/$TARGET"
FINDINGS="$FUZZ/findings/$TARGET"
mkdir -p "$CORPUS" "$FINDINGS"
for kind in seeds fixed open; do
  [ -d "$FUZZ/inputs/$TARGET/$kind" ] && cp -n "$FUZZ/inputs/$TARGET/$kind"/* "$CORPUS"/ 2>/dev/null || true
done
[ -d "$ROOT/fuzz/reproducers/$TARGET" ] && cp -n "$ROOT/fuzz/reproducers/$TARGET"/* "$CORPUS"/ 2>/dev/null || true

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
cd "$FINDINGS"
exec nice -n 10 "$FUZZ/targets/fuzz_$TARGET" "$CORPUS" \
  -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
  -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="$FINDINGS/" -print_final_stats=1 "$@"
