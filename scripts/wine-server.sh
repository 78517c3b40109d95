#!/usr/bin/env bash
# Starts or stops the persistent Wine server that the tests share.
#
# The Wine commands get stdin, stdout and stderr on /dev/null: a Wine service that
# inherits a test's output pipe would keep ctest waiting for it. Their output is kept in
# a log inside the prefix instead, so a failure can say why.
#
# The prefix gets Wine's null graphics driver once: without a driver no window can be
# made, and the launcher's hidden window is what receives the session's end. With a
# driver a crashing program would open Wine's crash dialog, invisible here, and wait on
# it for ever, so the dialog is switched off in the same step.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"

fail() {
  echo "wine-server.sh: $1" >&2
  if [ -s "$LOG" ]; then
    echo "--- last lines of $LOG:" >&2
    tail -n 20 "$LOG" >&2
  fi
  exit 1
}

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX" || { echo "wine-server.sh: cannot create $WINEPREFIX" >&2; exit 1; }
    LOG="$WINEPREFIX/wine-server.log"
    : >"$LOG"
    command -v wineserver >/dev/null || fail "wineserver not found (run scripts/setup.sh)"
    # A server left by an interrupted run of this prefix goes first; the prefix is ours.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >>"$LOG" 2>&1 || fail "wineserver -p failed with status $?"
    wine wineboot </dev/null >>"$LOG" 2>&1 || fail "wine wineboot failed with status $?"
    if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null ||
       ! grep -q '^"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >>"$LOG" 2>&1 ||
        fail "setting the null graphics driver failed with status $?"
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >>"$LOG" 2>&1 ||
        fail "switching the crash dialog off failed with status $?"
      # The driver is read when the server starts.
      wineserver -k </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
      wineserver -p </dev/null >>"$LOG" 2>&1 || fail "wineserver -p (again) failed with status $?"
      wine wineboot </dev/null >>"$LOG" 2>&1 || fail "wine wineboot (again) failed with status $?"
    fi
    ;;
  stop)
    LOG="$WINEPREFIX/wine-server.log"
    # A server that is already gone is no failure of the tests.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
exit 0
