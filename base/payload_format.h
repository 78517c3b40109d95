/* The stored payload and its archive, byte for byte: the one definition that the
   launcher, the packer, the payload forge and the benchmark tools share.

   Stored payload:  header (PAYLOAD_HEADER_SIZE bytes "QFY")
                    one zstd frame (window log at most PAYLOAD_WINDOW_LOG)
                    trailer (PAYLOAD_TRAILER_SIZE bytes: one zero byte, then the
                    payload's length without the trailer's length field, as a 64-bit
                    little-endian number, i.e. total length - 8)
   The launcher reads the header and the frame; the trailer is for tools that look
   for a payload in a file. A payload packed with the x86 branch filter has another
   kind letter: the x86-64 images among its entries were filtered (base/x86_code.h) and
   must be unfiltered as they are written. A launcher or lister that does not know the
   letter refuses that header rather than write filtered code; the letter names every
   layout its entries may use, so a new layout comes with a new letter.
     PAYLOAD_HEADER_2_X86 ("QFX"): the filter's first form, in place, operands of
                   X86_FIRST_FORM_OPERAND_BITS in every image; still read, no longer
                   written.
     PAYLOAD_HEADER_2_X86_WIDE ("QFW"): operands as wide as the image needs, and each
                   entry's layout in the top byte of its size field
                   (ENTRY_LAYOUT_SHIFT): X86_LAYOUT_IN_PLACE (the content is the
                   file's length) or X86_LAYOUT_SPLIT (the content is
                   X86_SPLIT_DESCRIPTOR_SIZE bytes longer). The low bits are the file's
                   size either way; any other layout is damage.

   Archive (the frame's decoded bytes): entries, then an empty name.
     entry = name: UTF-16LE units ending in a 0 unit, at most ENTRY_NAME_CAPACITY
                   units with that terminator, "\" between levels
             size: ENTRY_SIZE_BYTES bytes, little-endian, unsigned
             content: size bytes
   The first entry is the main entry. Plain C, so both compilers read it. */
#ifndef ONEFILE_BASE_PAYLOAD_FORMAT_H
#define ONEFILE_BASE_PAYLOAD_FORMAT_H

#define PAYLOAD_HEADER_TEXT "QFY"
#define PAYLOAD_HEADER_0 'Q'
#define PAYLOAD_HEADER_1 'F'
#define PAYLOAD_HEADER_2 'Y'
#define PAYLOAD_HEADER_SIZE 3
#define PAYLOAD_HEADER_2_X86 'X'
#define PAYLOAD_HEADER_X86_TEXT "QFX"
#define PAYLOAD_HEADER_2_X86_WIDE 'W'
#define PAYLOAD_HEADER_X86_WIDE_TEXT "QFW"

/* A zero byte and the 64-bit length field. */
#define PAYLOAD_TRAILER_SIZE 9
#define PAYLOAD_TRAILER_LENGTH_SIZE 8

/* The largest window the launcher's decoder accepts with default settings. */
#define PAYLOAD_WINDOW_LOG 27

#define ENTRY_SIZE_BYTES 8

/* In a "QFW" payload: the size field's top byte is the entry's layout, the rest its
   file's size. */
#define ENTRY_LAYOUT_SHIFT 56
#define ENTRY_SIZE_MASK ((1ull << ENTRY_LAYOUT_SHIFT) - 1)

/* An entry name and its terminator, in UTF-16 units. */
#define ENTRY_NAME_CAPACITY 1024

/* A path in the launcher (target directory, entry path) and its terminator. */
#define WIDE_PATH_CAPACITY 4096

#endif
