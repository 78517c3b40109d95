#!/usr/bin/env bash
# Shows the splash as a user sees it under Wine: packs the demo with a splash picture and
# 512 MiB of data (a slow unpack), runs it on an X server of its own (Xvfb) through Wine's
# X11 driver in a prefix of its own, and captures the screen while the launcher unpacks.
#
#   scripts/splash-screenshot.sh [OUTPUT.png]   (default docs/images/splash-under-wine.png)
#
# Debian's xvfb and x11-apps (xwd) are installed here when missing, and only here; the
# capture is turned into a PNG by Python's own zlib. Not part of the tests.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ONEFILE_BUILD_DIR:-$ROOT/build}"
OUTPUT="${1:-$ROOT/docs/images/splash-under-wine.png}"
WORK="$BUILD/splash-screenshot"

log() { printf 'splash-screenshot: %s\n' "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for package in xvfb x11-apps; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $package"
done
if [ -n "$missing" ]; then
  log "installing:$missing"
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

mkdir -p "$WORK"
"$ROOT/scripts/build.sh" >"$WORK/build.log" 2>&1 || { tail -n 30 "$WORK/build.log" >&2; exit 1; }

rm -rf "$WORK/app" "$WORK/shots"
mkdir -p "$WORK/app" "$WORK/shots"
cp -r "$BUILD/win/examples/app/." "$WORK/app/"
head -c $((512 << 20)) /dev/zero >"$WORK/app/large.bin"
python3 "$ROOT/scripts/splash-picture.py" "$WORK/splash.png" 480 270
"$BUILD/host/packer/onefile-pack" build --main "$BUILD/win/examples/demo.dll" --dir "$WORK/app" \
  --output "$WORK/Demo.exe" --product "Onefile Demo" --splash "$WORK/splash.png" --level 3

# A display number no other X server holds.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
xvfb_pid=$!

set -a
# shellcheck disable=SC1091
. "$ROOT/scripts/wine.env"
set +a
# A prefix of its own with Wine's default graphics driver (the tests' prefix has the null one).
export WINEPREFIX="$WORK/prefix" DISPLAY=":$display"
stop() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -d "$WINEPREFIX" ] || { log "making the Wine prefix"; wineboot -i >"$WORK/wineboot.log" 2>&1; }
# The desktop process starts with the first program; not with the one captured.
wine cmd /c exit 0 >/dev/null 2>&1

xwd -root -silent >"$WORK/shots/empty.xwd"
wine "$WORK/Demo.exe" >"$WORK/demo.log" 2>&1 &
launcher_pid=$!
# The second capture whose pixels differ from the empty screen's (the first may catch the
# window before it is drawn). The pixels follow a header and a colour map of 256 entries.
pixels_at=$((107 + 256 * 12))
seen=0
for i in $(seq 100); do
  # A window that goes while xwd walks the tree makes it fail (BadWindow): the next try.
  xwd -root -silent >"$WORK/shots/$i.xwd" 2>/dev/null || continue
  if ! cmp -s -i "$pixels_at" "$WORK/shots/empty.xwd" "$WORK/shots/$i.xwd"; then
    seen=$((seen + 1))
    [ "$seen" -eq 2 ] && { shot="$WORK/shots/$i.xwd"; break; }
  fi
  sleep 0.05
done
wait "$launcher_pid" || { log "the demo failed:"; cat "$WORK/demo.log" >&2; exit 1; }
[ -n "${shot:-}" ] || { log "no splash appeared on the screen"; exit 1; }

# XWD (X's window dump: a big-endian header, a colour map, then the pixel rows) to an
# 8-bit RGB PNG.
python3 - "$shot" "$OUTPUT" <<'PYTHON'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
(header_size, version, pixmap_format, depth, width, height, _, byte_order, _, _, _, bits_per_pixel,
 bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, colours) = struct.unpack(">20I", data[:80])
# While Wine shows a layered window, xwd may describe the root as 24 bits a pixel (3 bytes)
# in rows as long as before.
step = bits_per_pixel // 8
if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or bytes_per_line < step * width:
    sys.exit("splash-screenshot: an XWD this script does not read (%d bits a pixel)" % bits_per_pixel)
def shift(mask):
    return (mask & -mask).bit_length() - 1
shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
start = header_size + 12 * colours
rows = bytearray()
for y in range(height):
    rows.append(0)
    line = data[start + y * bytes_per_line:start + y * bytes_per_line + step * width]
    for x in range(0, len(line), step):
        value = int.from_bytes(line[x:x + step], "little" if byte_order == 0 else "big")
        rows += bytes((value & m) >> s for m, s in zip((red_mask, green_mask, blue_mask), shifts))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
with open(sys.argv[2], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
PYTHON
log "wrote $OUTPUT"
