#!/usr/bin/env bash
# Session end under Wine, driven from the Linux side: `wine wineboot --end-session`
# sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window and then waits
# for the windowless processes (a test process among them would wait for it in turn),
# so it cannot be started from inside a test program.
#
#   session_end.sh BUILD_DIR    (BUILD_DIR: build/win/tests/windows)
#
# 1. while the child runs: the child is ended after its grace, the folder goes, the
#    parent ends as after a console event (exit code 0, the ended child's);
# 2. while the parent unpacks: the folder goes and no process stays;
# 3. a parent killed while it unpacks leaves its folder; the next start sweeps it;
# 4. after WM_CLOSE (taskkill without /f, which closes a process's top-level windows)
#    the hidden window stays, so the session's end still cleans up.
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
BIN="$1"
SCRATCH="$BIN/scratch/SessionEndUnderWine"
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
failures=0

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Starts a launcher through winrun in the background with TMP and TEMP at $1; its
# output goes to $2; winrun's Linux pid lands in RUN_PID.
start_launcher() {
  local temp="$1" out="$2"
  shift 2
  local windows_temp
  windows_temp="$(winepath -w "$temp" 2>/dev/null)"
  timeout 120 wine "$BIN/winrun.exe" --env "TMP=$windows_temp" --env "TEMP=$windows_temp" \
    --unset ZORVEL_ONEFILE_PARENT -- "$@" >"$out" 2>&1 </dev/null &
  RUN_PID=$!
}

# Waits (at most 30 s) until a folder below $1 holds the file $2.
wait_for_file() {
  local i
  for i in $(seq 600); do
    compgen -G "$1/onefile_*/$2" >/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Linux pids of the Wine processes of launcher $1 (winrun's own command line names it too)
# in this prefix: another build tree's tests may run the same launcher at the same time,
# and its processes are neither ours to count nor to kill.
launcher_pids() {
  local pid line
  for pid in $(pgrep -f "$1" || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    line="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    # An empty line: a process on its way out.
    case "$line" in
      *winrun*|"") ;;
      *"$1"*) echo "$pid" ;;
    esac
  done
}

end_session() { timeout 120 wine wineboot --end-session </dev/null >/dev/null 2>&1; }

# --- 1. while the child runs ----------------------------------------------------------
temp="$SCRATCH/while-child"
mkdir -p "$temp"
start_launcher "$temp" "$SCRATCH/while-child.out" "$BIN/launchers/run_app.exe" sleep 60000
if ! wait_for_file "$temp" held.txt; then
  fail "1: the launcher never unpacked"
fi
# The last entry is written; give the child a moment to be running.
sleep 1
end_session
wait "$RUN_PID"
echo "1: $(cat "$SCRATCH/while-child.out")"
grep -q 'exit code: 0x00000000 (0)' "$SCRATCH/while-child.out" || fail "1: exit code"
[ -z "$(ls -A "$temp")" ] || fail "1: left in the temporary folder: $(ls -A "$temp")"
left_pids="$(launcher_pids run_app.exe)"
[ -z "$left_pids" ] || fail "1: a launcher process outlived the session: $left_pids"

# --- 2. while the parent unpacks ------------------------------------------------------
temp="$SCRATCH/while-unpacking"
mkdir -p "$temp"
start_launcher "$temp" "$SCRATCH/while-unpacking.out" "$BIN/launchers/slow_unpack_app.exe"
if ! wait_for_file "$temp" probe.dll; then
  fail "2: the launcher never began to unpack"
fi
end_session
wait "$RUN_PID"
echo "2: $(tr '\n' ' ' <"$SCRATCH/while-unpacking.out")"
[ -z "$(ls -A "$temp")" ] || fail "2: left in the temporary folder: $(ls -A "$temp")"
[ -z "$(launcher_pids slow_unpack_app.exe)" ] || fail "2: a launcher process outlived the session"

# --- 3. killed while unpacking, swept at the next start -------------------------------
temp="$SCRATCH/killed"
mkdir -p "$temp"
start_launcher "$temp" "$SCRATCH/killed.out" "$BIN/launchers/slow_unpack_app.exe"
wait_for_file "$temp" probe.dll || fail "3: the launcher never began to unpack"
for pid in $(launcher_pids slow_unpack_app.exe); do kill -9 "$pid"; done
wait "$RUN_PID"
left="$(ls -A "$temp")"
[ -n "$left" ] || fail "3: the killed launcher left nothing to sweep"
start_launcher "$temp" "$SCRATCH/sweeper.out" "$BIN/launchers/run_app.exe" exit 0
wait "$RUN_PID"
grep -q 'exit code: 0x00000000 (0)' "$SCRATCH/sweeper.out" || fail "3: the sweeping run: $(cat "$SCRATCH/sweeper.out")"
[ -z "$(ls -A "$temp")" ] || fail "3: still in the temporary folder after the next start: $(ls -A "$temp")"

# --- 4. WM_CLOSE, then the session's end ---------------------------------------------
temp="$SCRATCH/closed"
mkdir -p "$temp"
start_launcher "$temp" "$SCRATCH/closed.out" "$BIN/launchers/run_app.exe" sleep 60000
wait_for_file "$temp" held.txt || fail "4: the launcher never unpacked"
sleep 1
# Both the parent and the child run as run_app.exe; only the parent has a window.
timeout 60 wine taskkill /im run_app.exe </dev/null >"$SCRATCH/taskkill.out" 2>&1
sleep 1
[ -n "$(ls -A "$temp")" ] || fail "4: WM_CLOSE alone ended the run"
end_session
wait "$RUN_PID"
echo "4: $(cat "$SCRATCH/closed.out")"
grep -q 'exit code: 0x00000000 (0)' "$SCRATCH/closed.out" || fail "4: exit code"
[ -z "$(ls -A "$temp")" ] || fail "4: left in the temporary folder: $(ls -A "$temp")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "4 passed, 0 failed"
