// Streaming reverse of the x86 branch filter. A branch is converted only when its opcode
// and its whole operand are inside one code range (base/x86_code.h); one that the chunk
// cuts is left for the next call, which is what keeps any chunking byte-exact.
#include "base/x86_unfilter.h"

#include <string.h>

// The opcode rule (x86_branch_opcode_length) as two 256-byte tables, made once from it:
// the first byte's class (the set of second bytes that complete a branch, and its
// length; class 0: none), and per second byte one bit for each class it completes. One
// look-up in each per code byte, both in the first-level cache, instead of a chain of
// tests whose outcome the processor cannot guess (a fifth of all code bytes may begin a
// branch, few do), which made the reverse as slow as decoding. A rule of more than 8
// classes could not be held: the tables are then left unmade and every byte takes the
// careful path.
#define OPCODE_CLASS_CAPACITY 8
static unsigned char first_class[256];
static unsigned char completes_class[256];
static unsigned char class_length[OPCODE_CLASS_CAPACITY];
static bool opcode_tables_made;
static bool opcode_tables_tried;

static void make_opcode_tables(void)
{
    if (opcode_tables_tried) {
        return;
    }
    opcode_tables_tried = true;
    unsigned char class_row[OPCODE_CLASS_CAPACITY][256];
    unsigned classes = 1;
    memset(class_row[0], 0, sizeof class_row[0]);
    class_length[0] = 0;
    for (unsigned first = 0; first < 256; first++) {
        unsigned char row[256];
        unsigned length = 0;
        for (unsigned second = 0; second < 256; second++) {
            row[second] = (unsigned char)x86_branch_opcode_length((unsigned char)first, (unsigned char)second);
            if (row[second] != 0) {
                if (length != 0 && row[second] != length) {
                    return;
                }
                length = row[second];
            }
        }
        unsigned found = 0;
        while (found < classes && memcmp(class_row[found], row, sizeof row) != 0) {
            found++;
        }
        if (found == classes) {
            if (classes == OPCODE_CLASS_CAPACITY) {
                return;
            }
            memcpy(class_row[found], row, sizeof row);
            class_length[found] = (unsigned char)length;
            classes++;
        }
        first_class[first] = (unsigned char)found;
    }
    for (unsigned cls = 1; cls < classes; cls++) {
        for (unsigned second = 0; second < 256; second++) {
            if (class_row[cls][second] != 0) {
                completes_class[second] |= (unsigned char)(1u << cls);
            }
        }
    }
    opcode_tables_made = true;
}

void x86_unfilter_begin(struct x86_unfilter_state *state, uint64_t entry_size)
{
    make_opcode_tables();
    state->entry_size = entry_size;
    state->offset = 0;
    state->header_length = 0;
    state->header_needed = 0;
    state->next_range = 0;
    state->phase = X86_UNFILTER_PLAIN;
    size_t needed = 0;
    if (x86_find_code_ranges(state->header, 0, entry_size, &needed, &state->ranges) == X86_HEADER_NEED_MORE) {
        state->header_needed = needed;
        state->phase = X86_UNFILTER_HEADERS;
    }
}

// Keeps header bytes, exactly as many as the parser asked for, so that no byte after the
// section table is passed on before the code ranges are known.
static size_t take_headers(struct x86_unfilter_state *state, const unsigned char *bytes, size_t count)
{
    size_t wanted = state->header_needed - state->header_length;
    size_t n = count < wanted ? count : wanted;
    memcpy(state->header + state->header_length, bytes, n);
    state->header_length += n;
    if (state->header_length < state->header_needed) {
        return n;
    }
    size_t needed = 0;
    switch (x86_find_code_ranges(state->header, state->header_length, state->entry_size, &needed,
                                 &state->ranges)) {
    case X86_HEADER_NEED_MORE:
        state->header_needed = needed;
        break;
    case X86_HEADER_FOUND:
        state->phase = state->ranges.count > 0 ? X86_UNFILTER_CODE : X86_UNFILTER_PLAIN;
        break;
    case X86_HEADER_NOT_CODE:
        state->phase = X86_UNFILTER_PLAIN;
        break;
    }
    return n;
}

// Undoes the branches of the current code range from bytes[done] on. Returns where it
// stopped: the range's end, the chunk's end, or (with *stalled set) the first byte of a
// branch whose rest has not arrived yet.
static size_t undo_range(struct x86_unfilter_state *state, unsigned char *bytes, size_t done,
                         size_t count, bool *stalled)
{
    const struct x86_code_range *range = &state->ranges.range[state->next_range];
    uint64_t at = state->offset + done;
    if (at >= range->end) {
        state->next_range++;
        if (state->next_range == state->ranges.count) {
            state->phase = X86_UNFILTER_PLAIN;
        }
        return done;
    }
    if (at < range->start) {
        uint64_t gap = range->start - at;
        return gap < count - done ? done + (size_t)gap : count;
    }
    uint64_t range_left = range->end - at;
    size_t limit = range_left < count - done ? done + (size_t)range_left : count;
    size_t i = done;
    // Where every branch has all its bytes in the chunk and in the range: no bounds to
    // watch, which is most of the code and what keeps the reverse cheap beside decoding.
    size_t fast_end = limit >= X86_BRANCH_MAX_LENGTH && opcode_tables_made ? limit - (X86_BRANCH_MAX_LENGTH - 1) : 0;
    while (i < fast_end) {
        unsigned cls = first_class[bytes[i]];
        unsigned opcode = (completes_class[bytes[i + 1]] >> cls) & 1u ? class_length[cls] : 0;
        if (opcode == 0) {
            i++;
            continue;
        }
        unsigned char *operand = bytes + i + opcode;
        if (x86_operand_convertible(operand[3])) {
            uint32_t next_rva = range->rva + (uint32_t)(at + (i - done) - range->start) + opcode + 4;
            x86_store_32(operand, x86_target_to_operand(x86_load_32(operand), next_rva));
        }
        i += opcode + 4;
    }
    while (i < limit) {
        unsigned char first = bytes[i];
        if (!x86_may_begin_branch(first)) {
            i++;
            continue;
        }
        uint64_t left = range_left - (i - done);
        if (left < 2) {
            i++;
            continue;
        }
        if (i + 1 >= count) {
            *stalled = true;
            return i;
        }
        unsigned opcode = x86_branch_opcode_length(first, bytes[i + 1]);
        if (opcode == 0 || left < opcode + 4) {
            i++;
            continue;
        }
        if (count - i < opcode + 4) {
            *stalled = true;
            return i;
        }
        unsigned char *operand = bytes + i + opcode;
        if (!x86_operand_convertible(operand[3])) {
            i += opcode + 4;
            continue;
        }
        uint32_t next_rva = range->rva + (uint32_t)(at + (i - done) - range->start) + opcode + 4;
        x86_store_32(operand, x86_target_to_operand(x86_load_32(operand), next_rva));
        i += opcode + 4;
    }
    return i;
}

size_t x86_unfilter_chunk(struct x86_unfilter_state *state, unsigned char *bytes, size_t count)
{
    size_t done = 0;
    bool stalled = false;
    while (done < count && !stalled) {
        if (state->offset + done >= state->entry_size) {
            done = count;
            break;
        }
        switch (state->phase) {
        case X86_UNFILTER_HEADERS:
            done += take_headers(state, bytes + done, count - done);
            break;
        case X86_UNFILTER_CODE:
            done = undo_range(state, bytes, done, count, &stalled);
            break;
        case X86_UNFILTER_PLAIN:
            done = count;
            break;
        }
    }
    state->offset += done;
    return done;
}
