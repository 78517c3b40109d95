#!/usr/bin/env bash
# A run's folder in a temporary folder that two Wine prefixes of the same user share:
# a start under the second prefix (its own Wine server, which knows nothing of the first
# one's processes and handles) must not sweep the folder while the run under the first
# one still uses it, and takes it once that run has left it behind.
#
#   in_use_prefixes.sh BUILD_DIR    (BUILD_DIR: build/win/tests/windows)
#
# The second prefix shares the first one's drive_c and devices and has copies of its
# registry, so it starts without a wineboot of its own; its server is a separate one
# (a server belongs to a prefix folder).
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
BIN="$1"
SCRATCH="$BIN/scratch/InUseAcrossPrefixes"
SECOND="$SCRATCH/second-prefix"
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/temp" "$SECOND"
TEMP_DIR="$SCRATCH/temp"
failures=0

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cp "$WINEPREFIX"/*.reg "$WINEPREFIX/.update-timestamp" "$SECOND/"
cp -a "$WINEPREFIX/dosdevices" "$SECOND/"
ln -s "$(cd "$WINEPREFIX" && pwd)/drive_c" "$SECOND/drive_c"

WINDOWS_TEMP="$(winepath -w "$TEMP_DIR" 2>/dev/null)"

# Runs launcher $2 with its arguments under prefix $1 through winrun, TMP and TEMP at
# the shared folder, with output to $SCRATCH/<label>.out ($3).
run_under() {
  local prefix="$1" label="$2" launcher="$3"
  shift 3
  WINEPREFIX="$prefix" timeout 120 wine "$BIN/winrun.exe" --env "TMP=$WINDOWS_TEMP" --env "TEMP=$WINDOWS_TEMP" \
    --unset ZORVEL_ONEFILE_PARENT -- "$BIN/launchers/$launcher" "$@" >"$SCRATCH/$label.out" 2>&1 </dev/null
}

# Waits (at most 30 s) until a run folder holds the file $1.
wait_for_file() {
  local i
  for i in $(seq 600); do
    compgen -G "$TEMP_DIR/onefile_*/$1" >/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Linux pids of the first prefix's processes running launcher $1 with "sleep 8000":
# the parent was started by its Unix path, the child by its Windows path ("Z:\...").
first_prefix_pids() {
  local pid line
  for pid in $(pgrep -f "sleep 8000" || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    line="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    case "$line" in
      *winrun*|"") ;;
      "$BIN/launchers/$1"*) [ "$2" = parent ] && echo "$pid" ;;
      *"$1"*) [ "$2" = child ] && echo "$pid" ;;
    esac
  done
}

# The first prefix's run: its child runs for 8 s, then ends with 9. Its parent is killed
# (Task Manager, kill -9): only the child holds the folder then.
run_under "$WINEPREFIX" first run_app.exe sleep 8000 exit 9 &
FIRST=$!
wait_for_file held.txt || fail "the first prefix's run never unpacked"
folder="$(ls "$TEMP_DIR")"
child="$(first_prefix_pids run_app.exe child)"
parent="$(first_prefix_pids run_app.exe parent)"
[ -n "$child" ] && [ -n "$parent" ] || fail "the first run's processes were not found (parent '$parent', child '$child')"
[ -n "$parent" ] && kill -9 $parent
wait "$FIRST"

# A start under the second prefix sweeps the same temporary folder meanwhile.
run_under "$SECOND" second run_app.exe exit 5
grep -q 'exit code: 0x00000005 (5)' "$SCRATCH/second.out" || fail "the second prefix's run: $(cat "$SCRATCH/second.out")"
[ "$(ls "$TEMP_DIR/$folder" 2>/dev/null | tr '\n' ',')" = "held.txt,probe.dll,probe_helper.dll," ] ||
  fail "the running child's folder was swept from the other prefix: $(ls -A "$TEMP_DIR" "$TEMP_DIR/$folder" 2>&1 | tr '\n' ' ')"

# Once the child has ended, nothing of the run uses the folder: the next start takes it.
for pid in $child; do
  for i in $(seq 400); do [ -d "/proc/$pid" ] || break; sleep 0.05; done
done
run_under "$SECOND" third run_app.exe exit 6
grep -q 'exit code: 0x00000006 (6)' "$SCRATCH/third.out" || fail "the third run: $(cat "$SCRATCH/third.out")"
[ -z "$(ls -A "$TEMP_DIR")" ] || fail "left in the temporary folder: $(ls -A "$TEMP_DIR")"

WINEPREFIX="$SECOND" wineserver -k </dev/null >/dev/null 2>&1
WINEPREFIX="$SECOND" wineserver -w </dev/null >/dev/null 2>&1
rm -rf "$SECOND"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "passed"
