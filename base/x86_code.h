/* The x86 branch filter's shared rules: which bytes of an entry are x86-64 code, which
   instructions carry a branch target, and how that target is stored. The packer's
   forward filter (packer/x86_filter.cpp) and the launcher's streaming reverse
   (base/x86_unfilter.cpp) both decide from these and nothing else, so whatever one side
   converts the other converts back.

   Code bytes: the raw data of the sections marked as code or executable in an x86-64
   PE32+ image, found from the entry's own headers. The filter never changes a header
   byte, so the reverse reads them as they stream by, before any code byte arrives.

   Branch: E8 (call) or E9 (jmp) followed by rel32, or 0F 80..8F (jcc) followed by
   rel32, and the RIP-relative operands listed at x86_branch_opcode_length; opcode and
   operand inside one code range. Only a displacement that is a B-bit signed number is
   converted, B the image's operand width (x86_code_ranges.operand_bits: wide enough for
   any displacement inside the image, so the range grows with the image); the
   conversion maps B-bit numbers onto B-bit numbers, so the converted operand passes the
   same test and the reverse recognises exactly the operands that were converted.
   Converted, the operand holds the target's image address (relative virtual address)
   modulo 2^B: every call of one function then has the same bytes, which is what the
   compressor can use. The first form of the filter (payload kind "QFX") took B = 25
   (+-16 MiB) for every image. Plain C, so both compilers read it.

   Layouts of a filtered image (payload kind "QFW", the entry's layout in its size
   field, base/payload_format.h):
   - in place (X86_LAYOUT_IN_PLACE): the image's own length, each converted operand
     where it was;
   - split (X86_LAYOUT_SPLIT): the headers (the section table's end, as the parser
     found it), a descriptor of X86_SPLIT_DESCRIPTOR_SIZE bytes (for each of the
     X86_SPLIT_KINDS kinds, the count of its targets, 32-bit little-endian), the
     targets of kind 0, then of kind 1, then of kind 2 (4 bytes each, big-endian), then
     the rest of the image with the operand of every branch taken out. Every branch's
     operand is taken out, converted or not: a converted one is stored as its target, one
     that is no B-bit number as it was, and the reverse tells them apart by the same
     test. Kind: 0 for E8, 1 for E9 and 0F 8x, 2 for the RIP-relative rest; each kind's
     targets repeat among themselves. The launcher holds all targets while it writes the
     code: at most X86_SPLIT_TARGETS_LIMIT bytes (the packer keeps an image with more in
     place). */
#ifndef ONEFILE_BASE_X86_CODE_H
#define ONEFILE_BASE_X86_CODE_H

#include <stddef.h>
#include <stdint.h>

/* The headers must be found within this many first bytes of an entry (the reverse keeps
   them meanwhile); an image whose section table ends later is not filtered. */
#define X86_HEADER_LIMIT 4096

/* Code ranges kept per image: the first ones in section-table order. An image with more
   code sections has the rest left as they are (by both sides). */
#define X86_CODE_RANGE_CAPACITY 16

/* The longest branch: 0F 8x and a 4-byte operand. */
#define X86_BRANCH_MAX_LENGTH 6

/* Operand widths: the first form's for every image, and the bounds of the one chosen
   from the image's size (x86_find_code_ranges). */
#define X86_FIRST_FORM_OPERAND_BITS 25
#define X86_MIN_OPERAND_BITS 25
#define X86_MAX_OPERAND_BITS 32

#define X86_LAYOUT_IN_PLACE 0
#define X86_LAYOUT_SPLIT 1

#define X86_SPLIT_KINDS 3
#define X86_SPLIT_DESCRIPTOR_SIZE (4 * X86_SPLIT_KINDS)
/* The targets a split entry may hold, in bytes (4 per branch): the launcher's largest
   allocation beside the decoder's. 16 MiB holds the 2.3 million branches of a 105 MB
   program with room to spare. */
#define X86_SPLIT_TARGETS_LIMIT (16u << 20)

struct x86_code_range {
    uint64_t start;       /* entry offset of the first code byte */
    uint64_t end;         /* entry offset after the last one */
    uint32_t rva;         /* image address of the byte at start */
};

struct x86_code_ranges {
    uint32_t count;
    /* The image's operand width B: the smallest number of bits in which every
       displacement between two places of the image (SizeOfImage bytes) is a signed
       number, at least X86_MIN_OPERAND_BITS and at most X86_MAX_OPERAND_BITS. */
    unsigned operand_bits;
    struct x86_code_range range[X86_CODE_RANGE_CAPACITY];  /* ascending, disjoint, never empty */
};

enum x86_header_result {
    X86_HEADER_NEED_MORE, /* the prefix is too short to tell: *needed bytes are wanted */
    X86_HEADER_NOT_CODE,  /* not an x86-64 PE32+ image within X86_HEADER_LIMIT: no code ranges */
    X86_HEADER_FOUND      /* *ranges holds the code ranges (possibly none) */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the code ranges of an entry of entry_size bytes from its first available bytes
   (prefix; available need not be more than *needed of an earlier call). The outcome
   depends only on the bytes before the headers' end, and is the same for any prefix
   that holds them: a caller may feed the prefix in steps of *needed. NEED_MORE: *needed
   (> available, <= X86_HEADER_LIMIT and <= entry_size) bytes are wanted. NOT_CODE: not
   an x86-64 image, or headers too long or cut short. FOUND: *ranges is filled; every
   range lies after the section table and inside the entry, whatever the headers claim;
   *needed is the section table's end. */
enum x86_header_result x86_find_code_ranges(const unsigned char *prefix, size_t available,
                                            uint64_t entry_size, size_t *needed,
                                            struct x86_code_ranges *ranges);

#ifdef __cplusplus
}
#endif

/* Whether an instruction with a 4-byte target may begin with this byte. */
static inline int x86_may_begin_branch(unsigned char first)
{
    switch (first) {
    case 0xE8: case 0xE9: case 0x0F: case 0xFF:
    case 0x8B: case 0x89: case 0x8D: case 0x3B: case 0x39: case 0x63: case 0x85:
    case 0x80: case 0x81: case 0x83: case 0xC6: case 0xC7:
        return 1;
    default:
        return 0;
    }
}

/* Length of the opcode of an instruction with a 4-byte target beginning with first,
   second (1 for E8/E9; 2 for 0F 80..8F and for a RIP-relative operand after the opcodes
   of mov, lea, cmp, movsxd, test, indirect call and jmp, and of cmp and mov with an
   immediate after the operand), 0 when these bytes begin none. With an immediate the
   position counted from is the operand's end, not the instruction's: the same for every
   such reference, which is all the compressor needs.
   It reads no byte past second, and a second byte is no operand byte of a converted
   instruction beginning at first + 1 (those begin two bytes after it at the earliest):
   that keeps the decision the same on both sides. */
static inline unsigned x86_branch_opcode_length(unsigned char first, unsigned char second)
{
    switch (first) {
    case 0xE8: case 0xE9:
        return 1;
    case 0x0F:
        return (second & 0xF0) == 0x80 ? 2 : 0;
    case 0xFF:
        return second == 0x15 || second == 0x25 ? 2 : 0;
    case 0x80: case 0x81: case 0x83:
        return second == 0x3D ? 2 : 0;
    case 0xC6: case 0xC7:
        return second == 0x05 ? 2 : 0;
    case 0x8B: case 0x89: case 0x8D: case 0x3B: case 0x39: case 0x63: case 0x85:
        return (second & 0xC7) == 0x05 ? 2 : 0;
    default:
        return 0;
    }
}

/* The low bits (8 to 32) of value as a signed number. */
static inline uint32_t x86_sign_extend(uint32_t value, unsigned bits)
{
    if (bits >= 32) {
        return value;
    }
    uint32_t sign = 1u << (bits - 1);
    uint32_t low = value & ((sign << 1) - 1u);
    return (low ^ sign) - sign;
}

/* Whether an operand is converted: it is a bits-bit signed number. */
static inline int x86_operand_convertible(uint32_t operand, unsigned bits)
{
    return x86_sign_extend(operand, bits) == operand;
}

/* next_rva: the image address of the byte after the operand (where the CPU adds it). */
static inline uint32_t x86_operand_to_target(uint32_t displacement, uint32_t next_rva, unsigned bits)
{
    return x86_sign_extend(displacement + next_rva, bits);
}

static inline uint32_t x86_target_to_operand(uint32_t target, uint32_t next_rva, unsigned bits)
{
    return x86_sign_extend(target - next_rva, bits);
}

/* The split layout's kind of a branch beginning with first. */
static inline unsigned x86_branch_kind(unsigned char first)
{
    return first == 0xE8 ? 0u : (first == 0xE9 || first == 0x0F) ? 1u : 2u;
}

static inline uint32_t x86_load_32_big(const unsigned char *bytes)
{
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
           (uint32_t)bytes[3];
}

static inline void x86_store_32_big(unsigned char *bytes, uint32_t value)
{
    bytes[0] = (unsigned char)(value >> 24);
    bytes[1] = (unsigned char)(value >> 16);
    bytes[2] = (unsigned char)(value >> 8);
    bytes[3] = (unsigned char)value;
}

static inline uint32_t x86_load_32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

static inline void x86_store_32(unsigned char *bytes, uint32_t value)
{
    bytes[0] = (unsigned char)value;
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

#endif
