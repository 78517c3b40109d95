#!/usr/bin/env bash
# The kit archives, from the outside.
#
#   kit_test.sh archives|linux|windows
#
# archives: the archive writer run twice (another umask, another staging folder, later)
#   gives the same bytes; SOURCE_DATE_EPOCH is every entry's time; the entries are the
#   kit's, sorted, owned by root, with fixed modes. The first run's archives are what the
#   other cases unpack.
# linux, windows: the archive unpacked into an empty folder outside the build tree packs
#   the demo with nothing but what it holds (PATH empty, no $ONEFILE_KIT), the same bytes
#   as the build tree's packer, and the .exe runs under Wine (the Windows kit's packer
#   runs under Wine too).
#
# Environment (set by ctest): HOST_BUILD (the host tree, whose installation the kit is),
# KIT_VERSION, KIT_WORK (this tree's folder for the cases), PACK (the build tree's
# onefile-pack), DEMO_DIR (the Windows tree's examples folder), SOURCE_DIR.
set -uo pipefail
: "${HOST_BUILD:?}" "${KIT_VERSION:?}" "${KIT_WORK:?}" "${PACK:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
ARCHIVES="$KIT_WORK/archives"
LINUX_KIT="onefile-kit-$KIT_VERSION-linux-x86_64"
WINDOWS_KIT="onefile-kit-$KIT_VERSION-windows-x86_64"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

write_archives() {  # OUTPUT_DIR
  rm -rf "$1"
  /usr/bin/python3 "$SOURCE_DIR/packaging/kit_archive.py" --build "$HOST_BUILD" --version "$KIT_VERSION" \
    --source "$SOURCE_DIR" --output-dir "$1" >"$1.log" 2>&1 || { cat "$1.log"; return 1; }
}

# Python's tarfile and zipfile read the archives as an unpacker does; prints one line per
# entry: name, mode, owner, time.
list_entries() {  # ARCHIVE
  /usr/bin/python3 - "$1" <<'PY'
import sys, tarfile, zipfile, calendar
path = sys.argv[1]
if path.endswith(".zip"):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            print(i.filename, oct(i.external_attr >> 16 & 0o7777), "-", calendar.timegm(i.date_time + (0, 0, -1)))
else:
    with tarfile.open(path) as t:
        for i in t.getmembers():
            print(i.name + ("/" if i.isdir() else ""), oct(i.mode), "%d:%d:%s:%s" % (i.uid, i.gid, i.uname, i.gname), i.mtime)
PY
}

expected_entries() {  # TOP PACKER
  local top="$1" packer="$2"
  {
    for folder in "" bin lib lib/cmake lib/cmake/onefile lib/onefile share share/doc share/doc/onefile \
                  share/doc/onefile/licenses share/onefile; do
      echo "$top/${folder:+$folder/} 0o755"
    done
    for file in README.md lib/cmake/onefile/onefileConfig.cmake lib/cmake/onefile/onefileConfigVersion.cmake \
                share/doc/onefile/licenses/gcc-runtime.txt share/doc/onefile/licenses/libzstd.txt \
                share/doc/onefile/licenses/mingw-w64-runtime.txt share/doc/onefile/licenses/stb.txt \
                share/onefile/app.manifest share/onefile/default-icon.ico; do
      echo "$top/$file 0o644"
    done
    echo "$top/bin/$packer 0o755"
    echo "$top/lib/onefile/onefile-launcher-template.exe 0o755"
  } | LC_ALL=C sort
}

case_archives() {
  local first="$ARCHIVES" second="$KIT_WORK/second" dated="$KIT_WORK/dated"
  mkdir -p "$KIT_WORK"
  write_archives "$first" || { fail "the archive writer failed"; return; }
  sleep 1.1
  (umask 077 && write_archives "$second") || { fail "the second run failed"; return; }
  (export SOURCE_DATE_EPOCH=1700000000 && write_archives "$dated") || { fail "the dated run failed"; return; }
  local kit
  for kit in "$LINUX_KIT.tar.gz" "$WINDOWS_KIT.zip"; do
    [ -f "$first/$kit" ] || { fail "no $kit"; continue; }
    cmp -s "$first/$kit" "$second/$kit" || fail "$kit: two runs wrote different bytes"
    cmp -s "$first/$kit" "$dated/$kit" && fail "$kit: SOURCE_DATE_EPOCH changed nothing"
    local listing
    listing="$(list_entries "$dated/$kit")"
    local names
    names="$(cut -d' ' -f1 <<<"$listing")"
    [ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "$kit: entries not sorted by name"
    local packer=onefile-pack top="$LINUX_KIT"
    if [ "${kit%.zip}" != "$kit" ]; then packer=onefile-pack.exe top="$WINDOWS_KIT"; fi
    diff <(cut -d' ' -f1,2 <<<"$listing" | LC_ALL=C sort) <(expected_entries "$top" "$packer") ||
      fail "$kit: not the kit's entries and modes (above: < archive, > expected)"
    awk '$4 != 1700000000 { print "time: " $0 }' <<<"$listing" | grep . && fail "$kit: an entry's time is not SOURCE_DATE_EPOCH"
    if [ "${kit%.tar.gz}" != "$kit" ]; then
      awk '$3 != "0:0:root:root" { print "owner: " $0 }' <<<"$listing" | grep . && fail "$kit: an entry not owned by root"
      # gzip's own header: time at bytes 4-7, no file name (flags byte 3 clear).
      [ "$(od -An -tu4 -j4 -N4 "$dated/$kit" | tr -d ' ')" = 1700000000 ] || fail "$kit: gzip header time"
      [ "$(od -An -tu1 -j3 -N1 "$dated/$kit" | tr -d ' ')" = 0 ] || fail "$kit: gzip header names a file"
    fi
  done
  # The kit's CMake package and template are those of the build tree.
  cmp -s <(tar -xOzf "$first/$LINUX_KIT.tar.gz" "$LINUX_KIT/lib/onefile/onefile-launcher-template.exe") \
         "$DEMO_DIR/../launcher/onefile-launcher-template.exe" || fail "the Linux kit's template is not the build's"
}

# An empty folder outside the build tree for the unpacked kit.
fresh_place() {
  mktemp -d "${TMPDIR:-/tmp}/onefile-kit-test.XXXXXX"
}

DEMO_ARGS=(--company "Zorvel Demo Company" --product "Onefile Demo" --version 1.0.0.0 --level 3)

# Runs the packed demo under Wine in PREFIX; checks its exit code and output.
run_demo() {  # PREFIX EXE LABEL
  local prefix="$1" exe="$2" label="$3" out="$2.run"
  (
    export WINEPREFIX="$prefix"
    set -a; . "$SOURCE_DIR/scripts/wine.env"; set +a
    wine "$exe" hello "two words" --exit 7 </dev/null >"$out" 2>&1
  )
  local code=$?
  [ "$code" -eq 7 ] || { cat "$out"; fail "$label: the packed demo ended with $code, not 7"; }
  grep -q '^greeting=Hello from greeter.dll' "$out" || fail "$label: the demo did not greet"
  grep -q '^data\\message.txt=This line was packed' "$out" || fail "$label: the demo did not read its data"
}

stop_wine() {  # PREFIX
  WINEPREFIX="$1" wineserver -k </dev/null >/dev/null 2>&1
  WINEPREFIX="$1" wineserver -w </dev/null >/dev/null 2>&1
}

# The kit's demo.exe in PLACE/out is the build tree's packer's byte for byte, and runs;
# PLACE goes when all is well.
same_bytes_and_runs() {  # PLACE LABEL
  local place="$1" label="$2"
  # The same name: the output's name is the version information's InternalName.
  "$PACK" build --main "$DEMO_DIR/demo.dll" --dir "$DEMO_DIR/app" --output "$place/reference/demo.exe" "${DEMO_ARGS[@]}" \
    >/dev/null 2>&1 || fail "the build tree's packer failed"
  cmp -s "$place/out/demo.exe" "$place/reference/demo.exe" || fail "the $label packs other bytes than the build tree"
  run_demo "$place/wineprefix" "$place/out/demo.exe" "$label"
  stop_wine "$place/wineprefix"
  [ "$failures" -eq 0 ] && rm -rf "$place"
}

case_linux() {
  local place empty
  place="$(fresh_place)"
  empty="$place/empty-path"
  mkdir -p "$empty" "$place/out" "$place/reference"
  tar -xzf "$ARCHIVES/$LINUX_KIT.tar.gz" -C "$place" || { fail "cannot unpack the Linux kit"; return; }
  local kit="$place/$LINUX_KIT"
  env -u ONEFILE_KIT PATH="$empty" "$kit/bin/onefile-pack" build --main "$DEMO_DIR/demo.dll" --dir "$DEMO_DIR/app" \
    --output "$place/out/demo.exe" "${DEMO_ARGS[@]}" >"$place/pack.log" 2>&1 ||
    { cat "$place/pack.log"; fail "the Linux kit's packer failed"; }
  same_bytes_and_runs "$place" "Linux kit"
}

case_windows() {
  local place empty
  place="$(fresh_place)"
  empty="$place/empty-path"
  mkdir -p "$empty" "$place/out" "$place/reference"
  (cd "$place" && /usr/bin/python3 -m zipfile -e "$ARCHIVES/$WINDOWS_KIT.zip" .) || { fail "cannot unpack the Windows kit"; return; }
  local kit="$place/$WINDOWS_KIT"
  (
    export WINEPREFIX="$place/wineprefix"
    set -a; . "$SOURCE_DIR/scripts/wine.env"; set +a
    # The Windows side's PATH is empty too; Wine itself is started by its full path.
    env -u ONEFILE_KIT PATH="$empty" WINEPATH= /usr/bin/wine "$kit/bin/onefile-pack.exe" build \
      --main "$(winepath -w "$DEMO_DIR/demo.dll" 2>/dev/null)" --dir "$(winepath -w "$DEMO_DIR/app" 2>/dev/null)" \
      --output "$(winepath -w "$place/out/demo.exe" 2>/dev/null)" "${DEMO_ARGS[@]}" </dev/null >"$place/pack.log" 2>&1
  ) || { cat "$place/pack.log"; fail "the Windows kit's packer failed"; }
  same_bytes_and_runs "$place" "Windows kit"
}

case "${1:-}" in
  archives) case_archives ;;
  linux) case_linux ;;
  windows) case_windows ;;
  *) echo "usage: kit_test.sh archives|linux|windows" >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "kit $1: passed"
