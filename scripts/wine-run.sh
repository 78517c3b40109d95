#!/usr/bin/env bash
# ctest's way of running a Windows test program under Wine: wine "$@", its output passed
# on through a file once it has ended, and its exit status.
#
# Why not straight on ctest's pipe: the first window of a Wine session starts the desktop
# process (explorer.exe /desktop), which inherits the Unix standard handles of whichever
# program made that window and outlives it. On ctest's pipe it keeps ctest waiting for
# end-of-file until the test times out, though the test passed (seen: a fault test that
# starts hundreds of launchers, 20 s alone, timed out at 300 s twice). A file it may hold.
set -u
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")" || exit 125
wine "$@" >"$out" 2>&1 </dev/null
code=$?
cat "$out"
rm -f "$out"
exit "$code"
