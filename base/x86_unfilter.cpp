// Streaming reverse of the x86 branch filter. A branch is converted only when its opcode
// and its whole operand are inside one code range (base/x86_code.h); one that the chunk
// cuts is left for the next call, which is what keeps any chunking byte-exact.
#include "base/x86_unfilter.h"

#include <string.h>

void x86_unfilter_begin(struct x86_unfilter_state *state, uint64_t entry_size)
{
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
