#!/usr/bin/env python3
"""Writes the picture the tests and scripts/splash-screenshot.sh pack with --splash.

usage: splash-picture.py OUTPUT.png [WIDTH HEIGHT]   (default 480 x 270)

A card with rounded, antialiased corners and a soft shadow, so the picture has every kind
of alpha: opaque, partly transparent and fully transparent pixels. Only Python's own zlib;
the same arguments give the same bytes.
"""
import math
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def coverage(distance):
    """How much of a pixel lies inside an edge at signed distance (negative: inside)."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_box_distance(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) - radius


def picture(width, height):
    margin = max(4, min(width, height) // 16)
    radius = max(2, min(width, height) // 8)
    ring_x, ring_y = width / 2, height / 2
    ring_radius, ring_width = min(width, height) * 0.22, max(2.0, min(width, height) * 0.045)
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            card = coverage(rounded_box_distance(px, py, margin, margin, width - margin, height - margin, radius))
            # The shadow: the card's shape moved down and blurred into its margin.
            shadow_distance = rounded_box_distance(px, py - margin * 0.4, margin, margin, width - margin,
                                                   height - margin, radius)
            shadow = 0.45 * max(0.0, 1.0 - max(0.0, shadow_distance) / margin) ** 2
            t = py / height
            red, green, blue = 20 + 20 * t, 60 + 90 * t, 140 + 60 * t
            ring = coverage(abs(math.hypot(px - ring_x, py - ring_y) - ring_radius) - ring_width / 2)
            # The ring leaves a gap at its top right, the look of a start that is under way.
            if px > ring_x and py < ring_y:
                ring *= 0.35
            red, green, blue = (c + (255 - c) * ring for c in (red, green, blue))
            alpha = card + shadow * (1.0 - card)
            if alpha <= 0.0:
                rows += b"\0\0\0\0"
                continue
            # Shadow pixels are black; colours are not premultiplied in a PNG.
            red, green, blue = (c * card / alpha for c in (red, green, blue))
            rows += bytes((round(red), round(green), round(blue), round(alpha * 255)))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__.strip().splitlines()[2])
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (480, 270)
    with open(sys.argv[1], "wb") as out:
        out.write(picture(width, height))


if __name__ == "__main__":
    main()
