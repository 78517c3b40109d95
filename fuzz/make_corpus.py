#!/usr/bin/env python3
"""Writes the fuzz targets' inputs into OUT/<target>/:

  seeds/  well-formed inputs of every kind a target reads, from the build's own outputs
          (the launcher template, fixture DLLs, a packed launcher, forged payloads, PNG
          pictures and an .ico written here), for the fuzzer to start from;
  fixed/  one reproducer per fault found so far whose fix has landed: each fails its
          target without the fix;
  open/   reproducers of faults whose fix has not landed yet (OPEN below): each fails its
          target today. When a fix lands, its reproducer's open test starts to fail;
          move its name from OPEN to the fixed ones.

usage: make_corpus.py HOST_BUILD WINDOWS_BUILD OUT
       make_corpus.py --list-open    (prints "TARGET NAME" for each open reproducer)
Inputs that need a build output that is not there are left out, so the host tree alone
still gets the rest.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# target -> reproducer names whose faults are still open.
OPEN = {}

if sys.argv[1:] == ["--list-open"]:
    for target in sorted(OPEN):
        for name in sorted(OPEN[target]):
            print(target, name)
    sys.exit(0)

host, windows, out = sys.argv[1], sys.argv[2], sys.argv[3]
forge = os.path.join(host, "tests", "host", "payload-forge")
work = tempfile.mkdtemp(prefix="onefile-corpus-")


def put(target, kind, name, data):
    if kind != "seeds":
        kind = "open" if name in OPEN.get(target, ()) else "fixed"
    folder = os.path.join(out, target, kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def build_file(*parts):
    path = os.path.join(*parts)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def forged(*arguments):
    path = os.path.join(work, "forged.bin")
    subprocess.run([forge, "--output", path, *arguments], check=True)
    with open(path, "rb") as f:
        return f.read()


def stored(frame):
    """Header, frame and trailer, as the packer stores a payload."""
    body = b"QFY" + frame + b"\0"
    return body + struct.pack("<Q", len(body))


def rle_frame(byte, blocks):
    """A zstd frame (window log 27, no checksum) of blocks RLE blocks of 128 KiB each."""
    frame = struct.pack("<I", 0xFD2FB528) + bytes([0x00, (27 - 10) << 3])
    for i in range(blocks):
        last = 1 if i == blocks - 1 else 0
        header = last | (1 << 1) | (131072 << 3)
        frame += struct.pack("<I", header)[:3] + bytes([byte])
    return frame


def zstd_frame(data):
    path = os.path.join(work, "archive")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["zstd", "-q", "-f", "-3", path, "-o", path + ".zst"], check=True)
    with open(path + ".zst", "rb") as f:
        return f.read()


def png(width, height, rows=None, chunks_before=(), depth=8, color=6):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    if rows is None:
        line = bytes(1 + width * channels * depth // 8)
        rows = zlib.compress(line * height)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, 0))
    if color == 3:
        out += chunk(b"PLTE", bytes(3 * 2))
    for kind, data in chunks_before:
        out += chunk(kind, data)
    return out + chunk(b"IDAT", rows) + chunk(b"IEND", b"")


def ico(images):
    """An .ico of (size, bytes) images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def dll_with_exports(count, length):
    """A PE32+ x86-64 DLL of one section holding an export directory of count name
    pointers that all point to one name of length letters (no run_code among them)."""
    file_alignment, section_alignment, rva = 0x200, 0x1000, 0x1000
    directory_size = 40
    functions_at = rva + directory_size
    name_pointers_at = functions_at + 4 * count
    ordinals_at = name_pointers_at + 4 * count
    strings_at = ordinals_at + 2 * count
    name_at = strings_at + len(b"lib.dll\0")
    data = bytearray(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, strings_at, 1, count, count,
                                 functions_at, name_pointers_at, ordinals_at))
    data += b"".join(struct.pack("<I", rva) for _ in range(count))
    data += struct.pack("<I", name_at) * count
    data += b"".join(struct.pack("<H", i) for i in range(count))
    data += b"lib.dll\0" + b"x" * length + b"\0"
    raw_size = (len(data) + file_alignment - 1) // file_alignment * file_alignment
    data += bytes(raw_size - len(data))
    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    dos[0x3C:0x40] = struct.pack("<I", 0x80)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x2022)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<Q", optional, 24, 0x180000000)
    struct.pack_into("<II", optional, 32, section_alignment, file_alignment)
    struct.pack_into("<HH", optional, 48, 6, 0)
    image_size = rva + (raw_size + section_alignment - 1) // section_alignment * section_alignment
    struct.pack_into("<II", optional, 56, image_size, 0x400)
    struct.pack_into("<HH", optional, 68, 2, 0x0160)
    struct.pack_into("<I", optional, 108, 16)
    struct.pack_into("<II", optional, 112, rva, len(data))
    section = struct.pack("<8sIIIIIIHHI", b".edata", raw_size, rva, raw_size, 0x400, 0, 0, 0, 0, 0x40000040)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    return headers + bytes(0x400 - len(headers)) + bytes(data)


# --- The launcher's payload code and the packer's payload reader: forged payloads.
payload_seeds = {
    "two_entries": forged("--text", "main.dll=the main entry", "--text", "sub\\data.txt=abc"),
    "no_entries": forged(),
    "unchecked": forged("--no-checksum", "--text", "main.dll=m", "--fill", "a\\b\\c.bin=3000"),
    "stored_block": forged("--text", "main.dll=m", "--random", "blob.bin=2000"),
    "empty_file": forged("--text", "main.dll=m", "--text", "empty.txt="),
    # The x86 filter's header: the launcher runs every entry through the reverse.
    "x86_filtered": forged("--header", "QFX", "--text", "main.dll=m", "--random", "code.bin=3000"),
    "x86_layouts": forged("--header", "QFW", "--text", "main.dll=m", "--random", "code.bin=3000"),
}
for name, data in payload_seeds.items():
    put("launcher_payload", "seeds", name, data)
    put("payload_reader", "seeds", name, data)
payload_faults = {
    # Names that leave the target directory or mean something else than a file.
    "escaping_name": forged("--text", "main.dll=m", "--text", "..\\..\\escaped.txt=x"),
    "escaping_main_entry": forged("--text", "..\\main.dll=m"),
    "slash_name": forged("--text", "main.dll=m", "--text", "../x=x"),
    "stream_name": forged("--text", "main.dll:stream=m"),
    "device_name": forged("--text", "main.dll=m", "--text", "lib\\nul.txt=x"),
    "name_of_1100_units": forged("--text", "main.dll=m", "--long-name", "1100=1"),
    # More than one frame, or more than the archive in it.
    "skippable_first": forged("--skippable-frame", "8", "--text", "main.dll=m"),
    "damaged_behind_skippable": forged("--skippable-frame", "8", "--text", "main.dll=m", "--random", "blob.bin=300000",
                                       "--flip-block", "-1:1000"),
    "two_frames": forged("--text", "main.dll=m", "--text", "b.txt=b", "--split-frames", "20"),
    "bytes_after_end_marker": forged("--text", "main.dll=m", "--after-end-marker", "x"),
}
for name, data in payload_faults.items():
    put("launcher_payload", "fixed", name, data)
for name in ("escaping_name", "skippable_first", "bytes_after_end_marker"):
    put("payload_reader", "fixed", name, payload_faults[name])
# A name that never ends: RLE blocks of one letter, 1 GiB from 33 KiB.
put("payload_reader", "fixed", "endless_name", stored(rle_frame(ord("a"), 8192)))
# 22 million entries named "a", from about 22 KiB.
put("payload_reader", "fixed", "many_entries", stored(zstd_frame((b"a\0\0\0" + bytes(8)) * 22_000_000 + b"\0\0")))

# --- PE readers: the build's own images.
template = build_file(windows, "launcher", "onefile-launcher-template.exe")
tiny = build_file(windows, "tests", "windows", "tiny_app.dll")
greeter = build_file(windows, "examples", "app", "greeter.dll")
program = build_file(windows, "tests", "windows", "winrun.exe")
packed = build_file(windows, "tests", "windows", "launchers", "fault_tiny.exe")
for name, data in (("tiny_app.dll", tiny), ("greeter.dll", greeter), ("program.exe", program)):
    if data is not None:
        put("main_entry", "seeds", name, data)
        put("pe_image", "seeds", name, data)
# 16000 names that share one of 64 KiB: the packer once copied every one of them (1 GB).
put("main_entry", "fixed", "many_long_exports", dll_with_exports(16000, 65536))
if template is not None:
    put("launcher_template", "seeds", "template.exe", template)
    put("pe_image", "seeds", "template.exe", template)
    e_lfanew = struct.unpack_from("<I", template, 0x3C)[0]
    optional = e_lfanew + 24
    changed = bytearray(template)
    struct.pack_into("<I", changed, optional + 32, 0x100)  # SectionAlignment below FileAlignment
    put("launcher_template", "fixed", "section_alignment_below_file_alignment", bytes(changed))
    put("launcher_template", "fixed", "cut_in_sections", template[:8192])
if packed is not None:
    put("packed_launcher", "seeds", "fault_tiny.exe", packed)
    # A download stopped early: the payload's raw data reaches past the file's end.
    put("packed_launcher", "fixed", "cut_short", packed[:len(packed) - 4096])

# --- The x86 filter's reverse: images with code, whole and cut short, after a first byte
# that asks for chunks of 1, 5 and 6 bytes (x86_filter_fuzz.cpp).
for name, data in (("tiny_app.dll", tiny), ("greeter.dll", greeter)):
    if data is not None:
        put("x86_filter", "seeds", name, bytes([3, 0, 4, 5]) + data)
        put("x86_filter", "seeds", "cut_" + name, bytes([0]) + data[:len(data) // 2])
put("x86_filter", "seeds", "not_an_image", bytes([1, 2]) + b"\xe8\x00\x00\x00\x00" * 40)
# The split layout's reverse (x86_split_fuzz.cpp): the same images, output blocks of 6
# bytes and of 6 + 97 * 31; each taken as stored bytes too, which the reverse must refuse
# or bound.
for name, data in (("tiny_app.dll", tiny), ("greeter.dll", greeter)):
    if data is not None:
        put("x86_split", "seeds", name, bytes([3, 0, 4, 5]) + data)
        put("x86_split", "seeds", "wide_out_" + name, bytes([0xF8]) + data)
        put("x86_split", "seeds", "cut_" + name, bytes([1, 6]) + data[:len(data) // 2])
put("x86_split", "seeds", "not_an_image", bytes([1, 2]) + b"\xe8\x00\x00\x00\x00" * 40)

# --- Pictures.
put("png", "seeds", "rgba_16", png(16, 16))
put("png", "seeds", "gray_3x2", png(3, 2, color=0))
put("png", "seeds", "palette_5x5", png(5, 5, color=3))
put("png", "seeds", "rgb_16bit_4x4", png(4, 4, depth=16, color=2))
# A 1x1 picture whose image data inflates to 300 MiB.
put("png", "fixed", "inflates_far_beyond_its_size", png(1, 1, rows=zlib.compress(bytes(300 << 20), 9)))
put("png", "fixed", "empty_first_image_data", png(2, 2, chunks_before=[(b"IDAT", b"")]))
put("png", "fixed", "control_characters_in_chunk_type", png(2, 2, chunks_before=[(b"\n\x1b[A", b"")]))
default_icon = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "default-icon.ico")
with open(default_icon, "rb") as f:
    put("ico", "seeds", "default-icon.ico", f.read())
sizes = (16, 24, 32, 48, 64, 128, 256)
# Each image a PNG of the right size and depth whose image data is no zlib stream.
put("ico", "fixed", "undecodable_images", ico([(s, png(s, s, rows=b"not zlib data")) for s in sizes]))

shutil.rmtree(work)
