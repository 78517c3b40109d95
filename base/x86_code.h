/* The x86 branch filter's shared rules: which bytes of an entry are x86-64 code, which
   instructions carry a branch target, and how that target is stored. The packer's
   forward filter (packer/x86_filter.cpp) and the launcher's streaming reverse
   (base/x86_unfilter.cpp) both decide from these and nothing else, so whatever one side
   converts the other converts back.

   Code bytes: the raw data of the sections marked as code or executable in an x86-64
   PE32+ image, found from the entry's own headers. The filter never changes a header
   byte, so the reverse reads them as they stream by, before any code byte arrives.

   Branch: E8 (call) or E9 (jmp) followed by rel32, or 0F 80..8F (jcc) followed by
   rel32, opcode and operand inside one code range. Only a displacement within +-16 MiB
   (top byte 00 or FF) is converted: such a value is a 25-bit signed number, and the
   conversion maps 25-bit numbers onto 25-bit numbers, so the converted operand passes
   the same test and the reverse recognises exactly the operands that were converted.
   Converted, the operand holds the target's image address (relative virtual address)
   modulo 2^25: every call of one function then has the same bytes, which is what the
   compressor can use. Plain C, so both compilers read it. */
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

struct x86_code_range {
    uint64_t start;       /* entry offset of the first code byte */
    uint64_t end;         /* entry offset after the last one */
    uint32_t rva;         /* image address of the byte at start */
};

struct x86_code_ranges {
    uint32_t count;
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

/* Whether a little-endian operand whose last byte is top is converted (top 00 or FF). */
static inline int x86_operand_convertible(unsigned char top)
{
    return top == 0x00 || top == 0xFF;
}

static inline uint32_t x86_sign_extend_25(uint32_t value)
{
    value &= 0x01FFFFFFu;
    return (value & 0x01000000u) ? (value | 0xFE000000u) : value;
}

/* next_rva: the image address of the byte after the operand (where the CPU adds it). */
static inline uint32_t x86_operand_to_target(uint32_t displacement, uint32_t next_rva)
{
    return x86_sign_extend_25(displacement + next_rva);
}

static inline uint32_t x86_target_to_operand(uint32_t target, uint32_t next_rva)
{
    return x86_sign_extend_25(target - next_rva);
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
