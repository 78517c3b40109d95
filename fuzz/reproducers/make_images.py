#!/usr/bin/python3
"""Writes the small PE, PNG and .ico files that each show one fault of the packer's
readers into FOLDER/<fuzz target>/ (tests/host/packer_untrusted_test.cpp's table says
which); payloads come from make.sh.
usage: make_images.py FOLDER [GOOD-PAYLOAD]"""
import struct
import sys
import zlib
from pathlib import Path

OUT = Path(sys.argv[1])


def pe(sections, *, characteristics=0x2022, section_alignment=0x1000, file_alignment=0x200,
       size_of_headers=0x200, directories=None, optional_size=240, file_size=None, subsystem=2):
    """A PE32+ x86-64 image: sections is a list of (name, rva, virtual size, raw offset,
    raw bytes, raw size); directories maps index to (rva, size)."""
    header = bytearray(0x40)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x8664, len(sections), 0, 0, 0, optional_size, characteristics)
    opt = bytearray(240)
    struct.pack_into("<H", opt, 0, 0x20B)
    struct.pack_into("<I", opt, 16, 0x1000)                    # AddressOfEntryPoint
    struct.pack_into("<Q", opt, 24, 0x140000000)               # ImageBase
    struct.pack_into("<II", opt, 32, section_alignment, file_alignment)
    struct.pack_into("<HH", opt, 48, 6, 0)                     # subsystem version
    end = max([rva + size for _, rva, size, *_ in sections] + [0x1000])
    struct.pack_into("<II", opt, 56, ((end + 0xFFF) & ~0xFFF) & 0xFFFFFFFF, size_of_headers)
    struct.pack_into("<HH", opt, 68, subsystem, 0x8160)
    struct.pack_into("<QQQQ", opt, 72, 0x100000, 0x1000, 0x100000, 0x1000)
    struct.pack_into("<I", opt, 108, 16)
    for index, (rva, size) in (directories or {}).items():
        struct.pack_into("<II", opt, 112 + 8 * index, rva, size)
    image = bytearray(header + coff + opt[:optional_size])
    for name, rva, vsize, raw_offset, raw, raw_size in sections:
        image += struct.pack("<8sIIIIIIHHI", name, vsize, rva, raw_size, raw_offset, 0, 0, 0, 0, 0x40000040)
    for name, rva, vsize, raw_offset, raw, raw_size in sections:
        if len(image) < raw_offset:
            image += bytes(raw_offset - len(image))
        image[raw_offset:raw_offset + len(raw)] = raw
    if len(image) < size_of_headers and file_size is None:
        image += bytes(size_of_headers - len(image))
    if file_size is not None:
        image = image[:file_size] + bytes(max(0, file_size - len(image)))
    return bytes(image)


TARGETS = {"main": "main_entry", "template": "launcher_template", "launcher": "packed_launcher", "png": "png",
           "ico": "ico"}


def write(name, data):
    folder = OUT / TARGETS[name.split("-")[0]]
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(data)


# --- main entry (--main) -------------------------------------------------------------
# An export table of as many names as fit, every one the same long text and none
# "run_code": searched in place, it costs no memory per name.
names_rva, text_rva = 0x1000 + 40, 0x1000 + 40 + 4 * 600
edata = bytearray(3584)
struct.pack_into("<IIHHIIIIII", edata, 0, 0, 0, 0, 0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, names_rva)
for i in range(600):
    struct.pack_into("<I", edata, 40 + 4 * i, text_rva)
edata[4 * 600 + 40:] = b"x" * (len(edata) - 4 * 600 - 40)   # never ended inside its section
write("main-many-export-names.dll",
      pe([(b".edata", 0x1000, len(edata), 0x200, bytes(edata), len(edata))], directories={0: (0x1000, 40)}))
# A section table that the file is too short for.
write("main-section-table-past-end.dll", pe([], optional_size=240)[:0x40 + 24 + 240 - 100])

# --- launcher templates (--kit) -----------------------------------------------------
descriptor = b"onefile\0" + struct.pack("<II", 1, 96) + bytes(80)
text = (b".text", 0x1000, 0x200, 0x200, b"\xC3", 0x200)
onefile = (b".onefile", 0x2000, 96, 0x400, descriptor, 0x200)
write("template-section-alignment-below-file.exe", pe([text, onefile], section_alignment=0x100, size_of_headers=0x200))
write("template-file-alignment-no-power.exe", pe([text, onefile], file_alignment=0x300, size_of_headers=0x300))
write("template-section-reaches-4gib.exe",
      pe([text, (b".onefile", 0xFFFFF000, 0x2000, 0x400, descriptor, 0x200)]))
write("template-headers-past-end.exe", pe([text, onefile], size_of_headers=0x10000, file_size=0x600))
write("template-cut-short.exe", pe([text, onefile])[:0x500])
write("template-optional-header-past-end.exe", pe([text, onefile])[:0x40 + 24 + 100])

# --- packed launchers (list) --------------------------------------------------------
def launcher(payload_size, spec_text=None, payload=b"", file_size=None):
    d = bytearray(descriptor)
    struct.pack_into("<I", d, 16, 0x3000)            # payload_rva
    struct.pack_into("<Q", d, 24, payload_size)
    if spec_text is not None:
        struct.pack_into("<I", d, 44, 0x3000 + 0x100)  # target_spec_rva
    body = bytearray(0x200)
    body[:len(payload)] = payload
    if spec_text is not None:
        body[0x100:0x100 + len(spec_text)] = spec_text
        del body[0x200:]
    return pe([text, (b".onefile", 0x2000, 96, 0x400, bytes(d), 0x200),
               (b".payload", 0x3000, 0x200, 0x600, bytes(body), 0x200)], file_size=file_size)


# A download stopped early: the headers promise a payload the file no longer holds.
write("launcher-cut-short.exe", launcher(0x100, file_size=0x680))
# The target spec runs to the end of its section without its terminating NUL.
write("launcher-target-unterminated.exe", launcher(0x80, spec_text=b"{\0T\0" * 128))
PAYLOAD = Path(sys.argv[2]).read_bytes() if len(sys.argv) > 2 else None
if PAYLOAD is not None:
    # A good payload, and a spec whose text would put an escape sequence on the terminal.
    spec = "{TEMP}\\\x1b[31mred\n".encode("utf-16-le") + b"\0\0"
    write("launcher-target-escape.exe", launcher(len(PAYLOAD), spec_text=spec, payload=PAYLOAD))


# --- PNG and .ico (--icon) ----------------------------------------------------------
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, idat_chunks, depth=8, colour=6, before=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before +
            b"".join(chunk(b"IDAT", d) for d in idat_chunks) + chunk(b"IEND", b""))


def rgba_rows(width, height):
    return b"".join(b"\0" + bytes([255, 0, 0, 255]) * width for _ in range(height))


# 1 x 1 pixel, image data that inflates to 4 MiB: refused before the decoder grows for it.
write("png-inflates-past-its-size.png", png(1, 1, [zlib.compress(bytes(4 << 20), 9)]))
# A critical chunk of unknown type whose bytes are a newline and a terminal escape.
write("png-chunk-type-escape.png", png(2, 2, [zlib.compress(rgba_rows(2, 2))], before=chunk(b"A\n\x1b[", b"")))
# An empty first image-data chunk: a good picture, which stb must not see as it is.
write("png-empty-first-image-chunk.png", png(4, 4, [b"", zlib.compress(rgba_rows(4, 4))]))
# The header alone says decoding would take 2.5 GiB.
write("png-16-bit-8192.png", png(8192, 8192, [zlib.compress(b"\0")], depth=16))


# Seven images of the right sizes and format whose image data does not inflate.
def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


write("ico-image-does-not-decode.ico",
      ico([(s, png(s, s, [b"\x78\x9c not deflate"])) for s in (16, 24, 32, 48, 64, 128, 256)]))
