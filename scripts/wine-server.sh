#!/usr/bin/env bash
# Starts or stops the persistent Wine server that the tests share.
#
# Both commands get stdin, stdout and stderr on /dev/null: a Wine service that inherits
# a test's output pipe would keep ctest waiting for it.
#
# The prefix gets Wine's null graphics driver once: without a driver no window can be
# made, and the launcher's hidden window is what receives the session's end. With a
# driver a crashing program would open Wine's crash dialog, invisible here, and wait on
# it for ever, so the dialog is switched off in the same step.
set -u
quiet() { "$@" </dev/null >/dev/null 2>&1; }
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    quiet wineserver -p
    quiet wine wineboot
    if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null ||
       ! grep -q '^"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
      quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
      quiet wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
      quiet wineserver -k
      quiet wineserver -w
      quiet wineserver -p
      quiet wine wineboot
    fi
    ;;
  stop)
    quiet wineserver -k
    quiet wineserver -w
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
exit 0
