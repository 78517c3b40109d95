/* The stored payload and its archive, byte for byte: the one definition that the
   launcher, the packer, the payload forge and the benchmark tools share.

   Stored payload:  header (PAYLOAD_HEADER_SIZE bytes "QFY")
                    one zstd frame (window log at most PAYLOAD_WINDOW_LOG)
                    trailer (PAYLOAD_TRAILER_SIZE bytes: one zero byte, then the
                    payload's length without the trailer's length field, as a 64-bit
                    little-endian number, i.e. total length - 8)
   The launcher reads the header and the frame; the trailer is for tools that look
   for a payload in a file. A payload packed with the x86 branch filter has the kind
   letter PAYLOAD_HEADER_2_X86 instead ("QFX"): the x86-64 images among its entries
   were filtered (base/x86_code.h) and must be unfiltered as they are written. A
   launcher or lister that knows no filter refuses that header rather than write
   filtered code.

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

/* A zero byte and the 64-bit length field. */
#define PAYLOAD_TRAILER_SIZE 9
#define PAYLOAD_TRAILER_LENGTH_SIZE 8

/* The largest window the launcher's decoder accepts with default settings. */
#define PAYLOAD_WINDOW_LOG 27

#define ENTRY_SIZE_BYTES 8

/* An entry name and its terminator, in UTF-16 units. */
#define ENTRY_NAME_CAPACITY 1024

/* A path in the launcher (target directory, entry path) and its terminator. */
#define WIDE_PATH_CAPACITY 4096

#endif
