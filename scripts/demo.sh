#!/usr/bin/env bash
# The demo: builds everything, packs the demo application into one demo.exe with
# onefile-pack, runs it under Wine with a few arguments and shows that the folder it
# unpacked into is gone afterwards. Extra arguments replace the demo's own arguments.
#
#   scripts/demo.sh [ARGUMENT]...
#
# ONEFILE_BUILD_DIR picks the build tree (default build/), ONEFILE_PACK another packer.
# Exits 0 when the run behaved as expected (with the default arguments: exit code 7 and
# no unpacked folder left), 1 otherwise.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
export ONEFILE_BUILD_DIR="$BUILD"

if [ $# -gt 0 ]; then
  ARGS=("$@")
  EXPECTED_CODE=""
else
  ARGS=(hello "two words" --exit 7)
  EXPECTED_CODE=7
fi

step() { printf '\n== %s\n' "$*"; }

step "Building (scripts/build.sh)"
"$ROOT/scripts/build.sh"

# ONEFILE_PACK may name another onefile-pack, for instance an installed one.
PACK="${ONEFILE_PACK:-$BUILD/host/packer/onefile-pack}"
WINRUN="$BUILD/win/tests/windows/winrun.exe"
DEMO_DIR="$BUILD/demo"
DEMO_EXE="$DEMO_DIR/demo.exe"
# A temporary folder of the demo's own, so what the launcher leaves behind is easy to see.
DEMO_TEMP="$DEMO_DIR/temp"
mkdir -p "$DEMO_DIR"
rm -rf "$DEMO_TEMP"
mkdir -p "$DEMO_TEMP"

step "Packing the demo into $DEMO_EXE"
PACK_COMMAND=("$PACK" build
  --main "$BUILD/win/examples/demo.dll"
  --dir "$BUILD/win/examples/app"
  --output "$DEMO_EXE"
  --company "Zorvel Demo Company"
  --product "Onefile Demo"
  --version 1.0.0.0)
printf '%q ' "${PACK_COMMAND[@]}"
printf '\n'
"${PACK_COMMAND[@]}"
ls -l "$DEMO_EXE"

step "What demo.exe holds (onefile-pack list)"
"$PACK" list "$DEMO_EXE"

# The same private Wine setup as the tests: a prefix inside the build tree and one
# server for the whole demo, stopped however the script ends.
export WINEPREFIX="$BUILD/win/wineprefix"
set -a
. "$ROOT/scripts/wine.env"
set +a
"$ROOT/scripts/wine-server.sh" start
trap '"$ROOT/scripts/wine-server.sh" stop' EXIT

WIN_TEMP="$(winepath -w "$DEMO_TEMP" 2>/dev/null)"
step "Running demo.exe $(printf '%q ' "${ARGS[@]}")(TMP and TEMP: $WIN_TEMP)"
OUTPUT="$DEMO_DIR/run-output.txt"
set +e
# winrun prints the full 32-bit exit code, which Wine cannot pass to Linux.
wine "$WINRUN" --unset ZORVEL_ONEFILE_PARENT --env "TMP=$WIN_TEMP" --env "TEMP=$WIN_TEMP" \
  -- "$(winepath -w "$DEMO_EXE" 2>/dev/null)" "${ARGS[@]}" >"$OUTPUT" 2>&1 </dev/null
CODE=$?
set -e
cat "$OUTPUT"

step "After the run"
STATUS=0
UNPACKED="$(sed -n 's/^main_entry_path=\(.*\)\\[^\\]*$/\1/p' "$OUTPUT" | tr -d '\r')"
if [ -n "$UNPACKED" ]; then
  if [ -e "$(winepath -u "$UNPACKED" 2>/dev/null)" ]; then
    echo "the unpacked folder $UNPACKED is still there"
    STATUS=1
  else
    echo "the unpacked folder $UNPACKED is gone"
  fi
elif [ -n "$EXPECTED_CODE" ]; then
  echo "the demo did not report where it ran"
  STATUS=1
fi
step "The console example: wordcount.exe (a console program) packed with --console"
COUNT_EXE="$DEMO_DIR/wordcount.exe"
COUNT_COMMAND=("$PACK" build --main "$BUILD/win/examples/wordcount.exe" --add "$BUILD/win/examples/app/greeter.dll"
  --console --output "$COUNT_EXE" --product "Onefile Word Count")
printf '%q ' "${COUNT_COMMAND[@]}"
printf '\n'
"${COUNT_COMMAND[@]}"
"$PACK" list "$COUNT_EXE"
step "printf 'one two\\nthree\\n' | wordcount.exe"
set +e
printf 'one two\nthree\n' | wine "$WINRUN" --unset ZORVEL_ONEFILE_PARENT --env "TMP=$WIN_TEMP" --env "TEMP=$WIN_TEMP" \
  -- "$(winepath -w "$COUNT_EXE" 2>/dev/null)" >"$DEMO_DIR/count-output.txt" 2>&1
set -e
cat "$DEMO_DIR/count-output.txt"
if ! grep -q '^lines=2 words=3 bytes=14' "$DEMO_DIR/count-output.txt"; then
  echo "wordcount.exe did not count its standard input"
  STATUS=1
fi

LEFT="$(ls -A "$DEMO_TEMP")"
if [ -z "$LEFT" ]; then
  echo "the temporary folder $DEMO_TEMP is empty"
else
  echo "left in $DEMO_TEMP:"
  echo "$LEFT"
  STATUS=1
fi
if [ -n "$EXPECTED_CODE" ] && [ "$CODE" -ne "$EXPECTED_CODE" ]; then
  echo "expected exit code $EXPECTED_CODE, got $CODE (low 8 bits)"
  STATUS=1
fi
exit "$STATUS"
