#!/usr/bin/env bash
# Starts or stops the persistent Wine server that the tests share.
#
# Both commands get stdin, stdout and stderr on /dev/null: a Wine service that inherits
# a test's output pipe would keep ctest waiting for it.
set -u
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
exit 0
