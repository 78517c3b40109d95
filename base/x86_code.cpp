// Code ranges of an x86-64 PE32+ image, read from its first bytes. Every field comes
// from an entry that may be forged: offsets are checked before they are read, and the
// ranges are clipped to the entry, so nothing a header says can point outside it.
#include "base/x86_code.h"

// PE layout facts used here; the launcher's headers are not included, so the packer
// and the host tests compile this file as it is.
#define DOS_HEADER_SIZE 64
#define DOS_NEW_HEADER_OFFSET 0x3C
#define PE_SIGNATURE_SIZE 4
#define COFF_HEADER_SIZE 20
#define COFF_MACHINE_AMD64 0x8664u
#define OPTIONAL_MAGIC_PE32_PLUS 0x20Bu
#define SECTION_HEADER_SIZE 40
#define SECTION_CODE 0x00000020u
#define SECTION_EXECUTE 0x20000000u
#define OPTIONAL_SIZE_OF_IMAGE 56

static uint32_t load_16(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8);
}

// NEED_MORE for `wanted` bytes, or NOT_CODE when they can never come.
static enum x86_header_result want(size_t wanted, uint64_t entry_size, size_t *needed)
{
    if (wanted > X86_HEADER_LIMIT || wanted > entry_size) {
        return X86_HEADER_NOT_CODE;
    }
    *needed = wanted;
    return X86_HEADER_NEED_MORE;
}

static void add_range(struct x86_code_ranges *ranges, uint64_t start, uint64_t end, uint32_t rva)
{
    // Insertion keeps them ascending; at most X86_CODE_RANGE_CAPACITY, so it stays cheap.
    uint32_t at = ranges->count;
    while (at > 0 && ranges->range[at - 1].start > start) {
        ranges->range[at] = ranges->range[at - 1];
        at--;
    }
    ranges->range[at].start = start;
    ranges->range[at].end = end;
    ranges->range[at].rva = rva;
    ranges->count++;
}

// Overlapping sections (only a forged image has them) give the overlap to the earlier
// range, so that no byte belongs to two.
static void remove_overlaps(struct x86_code_ranges *ranges)
{
    uint32_t kept = 0;
    uint64_t covered = 0;
    for (uint32_t i = 0; i < ranges->count; i++) {
        struct x86_code_range range = ranges->range[i];
        if (range.start < covered) {
            range.rva += (uint32_t)(covered - range.start);
            range.start = covered;
        }
        if (range.start >= range.end) {
            continue;
        }
        ranges->range[kept++] = range;
        covered = range.end;
    }
    ranges->count = kept;
}

enum x86_header_result x86_find_code_ranges(const unsigned char *prefix, size_t available,
                                            uint64_t entry_size, size_t *needed,
                                            struct x86_code_ranges *ranges)
{
    ranges->count = 0;
    ranges->operand_bits = X86_MIN_OPERAND_BITS;
    if (available < DOS_HEADER_SIZE) {
        return want(DOS_HEADER_SIZE, entry_size, needed);
    }
    if (prefix[0] != 'M' || prefix[1] != 'Z') {
        return X86_HEADER_NOT_CODE;
    }
    uint32_t pe_offset = x86_load_32(prefix + DOS_NEW_HEADER_OFFSET);
    if (pe_offset > X86_HEADER_LIMIT) {
        return X86_HEADER_NOT_CODE;
    }
    size_t coff = (size_t)pe_offset + PE_SIGNATURE_SIZE;
    size_t optional = coff + COFF_HEADER_SIZE;
    if (available < optional + 2) {
        return want(optional + 2, entry_size, needed);
    }
    if (prefix[pe_offset] != 'P' || prefix[pe_offset + 1] != 'E' || prefix[pe_offset + 2] != 0 ||
        prefix[pe_offset + 3] != 0 || load_16(prefix + coff) != COFF_MACHINE_AMD64 ||
        load_16(prefix + optional) != OPTIONAL_MAGIC_PE32_PLUS) {
        return X86_HEADER_NOT_CODE;
    }
    uint32_t section_count = load_16(prefix + coff + 2);
    uint32_t optional_size = load_16(prefix + coff + 16);
    size_t table = optional + optional_size;
    size_t table_end = table + (size_t)section_count * SECTION_HEADER_SIZE;
    if (available < table_end) {
        return want(table_end, entry_size, needed);
    }
    *needed = table_end;
    // A header too short to hold SizeOfImage (no loader would take it) keeps the least.
    uint32_t image_size = optional_size >= OPTIONAL_SIZE_OF_IMAGE + 4 ? x86_load_32(prefix + optional + OPTIONAL_SIZE_OF_IMAGE) : 0;
    unsigned bits = X86_MIN_OPERAND_BITS;
    while (bits < X86_MAX_OPERAND_BITS && (1ull << (bits - 1)) < image_size) {
        bits++;
    }
    ranges->operand_bits = bits;
    for (uint32_t i = 0; i < section_count && ranges->count < X86_CODE_RANGE_CAPACITY; i++) {
        const unsigned char *section = prefix + table + (size_t)i * SECTION_HEADER_SIZE;
        uint32_t characteristics = x86_load_32(section + 36);
        if ((characteristics & (SECTION_CODE | SECTION_EXECUTE)) == 0) {
            continue;
        }
        uint32_t rva = x86_load_32(section + 12);
        uint64_t start = x86_load_32(section + 20);
        uint64_t end = start + x86_load_32(section + 16);
        // The headers themselves are never code: the reverse has passed them on already.
        if (start < table_end) {
            rva += (uint32_t)(table_end - start);
            start = table_end;
        }
        if (end > entry_size) {
            end = entry_size;
        }
        if (start < end) {
            add_range(ranges, start, end, rva);
        }
    }
    remove_overlaps(ranges);
    return X86_HEADER_FOUND;
}
