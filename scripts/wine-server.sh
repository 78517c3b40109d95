#!/usr/bin/env bash
# Starts or stops the persistent Wine server that the tests share.
#
# The Wine commands get stdin, stdout and stderr on /dev/null: a Wine service that
# inherits a test's output pipe would keep ctest waiting for it. Their output is kept in
# a log inside the prefix instead, so a failure can say why.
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
