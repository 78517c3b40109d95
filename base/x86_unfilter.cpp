// Streaming reverse of the x86 branch filter. A branch is converted only when its opcode
// and its whole operand are inside one code range (base/x86_code.h); one that the chunk
// cuts is left for the next call, which is what keeps any chunking byte-exact.
#include "base/x86_unfilter.h"

#include <stdlib.h>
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
// x86_branch_kind as a table: the kinds of a split image's branches come in no order the
// processor can guess.
static unsigned char kind_of_first[256];
static bool opcode_tables_tried;

static void make_opcode_tables(void)
{
    if (opcode_tables_tried) {
        return;
    }
    opcode_tables_tried = true;
    for (unsigned first = 0; first < 256; first++) {
        kind_of_first[first] = (unsigned char)x86_branch_kind((unsigned char)first);
    }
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

void x86_unfilter_begin(struct x86_unfilter_state *state, uint64_t entry_size, bool first_form)
{
    make_opcode_tables();
    state->entry_size = entry_size;
    state->first_form = first_form;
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
        if (state->first_form) {
            state->ranges.operand_bits = X86_FIRST_FORM_OPERAND_BITS;
        }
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
    const unsigned bits = state->ranges.operand_bits;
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
        uint32_t value = x86_load_32(operand);
        if (x86_operand_convertible(value, bits)) {
            uint32_t next_rva = range->rva + (uint32_t)(at + (i - done) - range->start) + opcode + 4;
            x86_store_32(operand, x86_target_to_operand(value, next_rva, bits));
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
        uint32_t value = x86_load_32(operand);
        if (!x86_operand_convertible(value, bits)) {
            i += opcode + 4;
            continue;
        }
        uint32_t next_rva = range->rva + (uint32_t)(at + (i - done) - range->start) + opcode + 4;
        x86_store_32(operand, x86_target_to_operand(value, next_rva, bits));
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

// ---- the split layout ------------------------------------------------------------------

void x86_unsplit_begin(struct x86_unsplit_state *state, uint64_t entry_size)
{
    make_opcode_tables();
    state->entry_size = entry_size;
    state->stored_size = x86_split_stored_size(entry_size);
    state->in_offset = 0;
    state->out_offset = 0;
    state->header_length = 0;
    state->header_needed = 0;
    state->next_range = 0;
    state->descriptor_length = 0;
    state->targets = NULL;
    state->targets_length = 0;
    state->targets_filled = 0;
    state->damaged = false;
    state->phase = X86_UNSPLIT_HEADERS;
    size_t needed = 0;
    if (x86_find_code_ranges(state->header, 0, entry_size, &needed, &state->ranges) == X86_HEADER_NEED_MORE) {
        state->header_needed = needed;
    } else {
        state->damaged = true;
    }
}

// The headers, passed on as they are; a split entry must have code ranges.
static void unsplit_headers(struct x86_unsplit_state *state, const unsigned char *in, size_t count, size_t *i,
                            unsigned char *out, size_t out_capacity, size_t *o)
{
    size_t n = state->header_needed - state->header_length;
    n = n < count - *i ? n : count - *i;
    n = n < out_capacity - *o ? n : out_capacity - *o;
    memcpy(state->header + state->header_length, in + *i, n);
    memcpy(out + *o, in + *i, n);
    state->header_length += n;
    *i += n;
    *o += n;
    if (state->header_length < state->header_needed) {
        return;
    }
    size_t needed = 0;
    switch (x86_find_code_ranges(state->header, state->header_length, state->entry_size, &needed, &state->ranges)) {
    case X86_HEADER_NEED_MORE:
        state->header_needed = needed;
        break;
    case X86_HEADER_FOUND:
        if (state->ranges.count > 0) {
            state->phase = X86_UNSPLIT_DESCRIPTOR;
        } else {
            state->damaged = true;
        }
        break;
    case X86_HEADER_NOT_CODE:
        state->damaged = true;
        break;
    }
}

// The counts, checked against the bound and against the image bytes the operands came
// from, then the block for the targets.
static enum x86_unsplit_result unsplit_descriptor(struct x86_unsplit_state *state, const unsigned char *in,
                                                  size_t count, size_t *i)
{
    size_t n = X86_SPLIT_DESCRIPTOR_SIZE - state->descriptor_length;
    n = n < count - *i ? n : count - *i;
    memcpy(state->descriptor + state->descriptor_length, in + *i, n);
    state->descriptor_length += n;
    *i += n;
    if (state->descriptor_length < X86_SPLIT_DESCRIPTOR_SIZE) {
        return X86_UNSPLIT_FINE;
    }
    uint64_t total = 0;
    for (unsigned kind = 0; kind < X86_SPLIT_KINDS; kind++) {
        state->next_target[kind] = (size_t)total;
        total += 4 * (uint64_t)x86_load_32(state->descriptor + 4 * kind);
        state->kind_end[kind] = (size_t)total;
    }
    if (total > X86_SPLIT_TARGETS_LIMIT || total > state->entry_size - state->header_length) {
        state->damaged = true;
        return X86_UNSPLIT_DAMAGED;
    }
    state->targets_length = (size_t)total;
    if (total > 0) {
        state->targets = (unsigned char *)malloc(state->targets_length);
        if (state->targets == NULL) {
            return X86_UNSPLIT_NO_MEMORY;
        }
    }
    state->phase = X86_UNSPLIT_TARGETS;
    return X86_UNSPLIT_FINE;
}

static void unsplit_targets(struct x86_unsplit_state *state, const unsigned char *in, size_t count, size_t *i)
{
    size_t n = state->targets_length - state->targets_filled;
    n = n < count - *i ? n : count - *i;
    if (n > 0) {
        memcpy(state->targets + state->targets_filled, in + *i, n);
    }
    state->targets_filled += n;
    *i += n;
    if (state->targets_filled == state->targets_length) {
        state->phase = X86_UNSPLIT_CODE;
    }
}

// Writes the branch at image offset at, opcode bytes from in, its operand from the
// targets of its kind. False when that kind has none left (damage).
static bool put_branch(struct x86_unsplit_state *state, const struct x86_code_range *range, uint64_t at,
                       const unsigned char *opcode_bytes, unsigned opcode, unsigned char *out)
{
    unsigned kind = x86_branch_kind(opcode_bytes[0]);
    if (state->next_target[kind] == state->kind_end[kind]) {
        return false;
    }
    uint32_t value = x86_load_32_big(state->targets + state->next_target[kind]);
    state->next_target[kind] += 4;
    const unsigned bits = state->ranges.operand_bits;
    if (x86_operand_convertible(value, bits)) {
        uint32_t next_rva = range->rva + (uint32_t)(at - range->start) + opcode + 4;
        value = x86_target_to_operand(value, next_rva, bits);
    }
    out[0] = opcode_bytes[0];
    if (opcode == 2) {
        out[1] = opcode_bytes[1];
    }
    x86_store_32(out + opcode, value);
    return true;
}

// The image after the headers: bytes outside the code ranges as they are, branches
// with their operands put back. Stops when out is nearly full, in is used up, or a
// second opcode byte is still to come.
static void unsplit_code(struct x86_unsplit_state *state, const unsigned char *in, size_t count, size_t *i,
                         unsigned char *out, size_t out_capacity, size_t *o)
{
    const bool final_input = state->in_offset + count == state->stored_size;
    for (;;) {
        uint64_t at = state->out_offset + *o;
        if (at == state->entry_size) {
            state->phase = X86_UNSPLIT_DONE;
            return;
        }
        if (*i == count || out_capacity - *o < X86_BRANCH_MAX_LENGTH) {
            if (*i == count && final_input) {
                state->damaged = true;
            }
            return;
        }
        while (state->next_range < state->ranges.count && at >= state->ranges.range[state->next_range].end) {
            state->next_range++;
        }
        const struct x86_code_range *range =
            state->next_range < state->ranges.count ? &state->ranges.range[state->next_range] : NULL;
        if (range == NULL || at < range->start) {
            uint64_t plain = (range == NULL ? state->entry_size : range->start) - at;
            size_t n = count - *i < out_capacity - *o ? count - *i : out_capacity - *o;
            n = plain < n ? (size_t)plain : n;
            memcpy(out + *o, in + *i, n);
            *i += n;
            *o += n;
            continue;
        }
        // Every position before fast_end leaves room in the range for the longest branch,
        // so only the opcode tables decide. The image offset runs ahead of the input by
        // the operands put back and matches the output exactly, so one bound on it keeps
        // the next byte in in and the longest branch in out: one test a byte.
        uint64_t fast_end = range->end > X86_BRANCH_MAX_LENGTH ? range->end - (X86_BRANCH_MAX_LENGTH - 1) : 0;
        if (opcode_tables_made && at < fast_end) {
            uint64_t by_out = at + (out_capacity - *o) - (X86_BRANCH_MAX_LENGTH - 1);
            uint64_t by_in = at + (count - *i) - 1;
            uint64_t end = fast_end < by_out ? fast_end : by_out;
            end = end < by_in ? end : by_in;
            const unsigned char *src = in + *i;
            unsigned char *dst = out + *o;
            uint64_t a = at;
            const unsigned char *const targets = state->targets;
            const unsigned bits = state->ranges.operand_bits;
            // The image address of entry offset a is rva_base + a (modulo 2^32).
            const uint32_t rva_base = range->rva - (uint32_t)range->start;
            // The run positions in locals, written back below: the copies may write any
            // byte, so fields of *state would be read again after each.
            size_t next_target[X86_SPLIT_KINDS], kind_end[X86_SPLIT_KINDS];
            memcpy(next_target, state->next_target, sizeof next_target);
            memcpy(kind_end, state->kind_end, sizeof kind_end);
            bool short_of_targets = false;
            while (a < end) {
                // Byte by byte, not a copy a run: most runs are a few bytes long, and a
                // call of the runtime's memcpy for each made the reverse several times
                // slower under Wine.
                unsigned char first = *src;
                unsigned cls = first_class[first];
                unsigned opcode = (completes_class[src[1]] >> cls) & 1u ? class_length[cls] : 0;
                if (opcode == 0) {
                    *dst++ = first;
                    src++;
                    a++;
                    continue;
                }
                unsigned kind = kind_of_first[src[0]];
                size_t next = next_target[kind];
                if (next == kind_end[kind]) {
                    short_of_targets = true;
                    break;
                }
                next_target[kind] = next + 4;
                uint32_t value = x86_load_32_big(targets + next);
                uint32_t next_rva = rva_base + (uint32_t)a + opcode + 4;
                uint32_t operand = x86_target_to_operand(value, next_rva, bits);
                value = x86_operand_convertible(value, bits) ? operand : value;
                // Both opcode bytes are there (the bound keeps one byte beyond); a
                // one-byte opcode's second is overwritten by its operand.
                dst[0] = src[0];
                dst[1] = src[1];
                x86_store_32(dst + opcode, value);
                src += opcode;
                dst += opcode + 4;
                a += opcode + 4;
            }
            memcpy(state->next_target, next_target, sizeof next_target);
            if (short_of_targets) {
                state->damaged = true;
                return;
            }
            bool moved = a != at;
            *i = (size_t)(src - in);
            *o = (size_t)(dst - out);
            if (moved) {
                continue;
            }
        }
        // One decision with every bound watched.
        unsigned char first = in[*i];
        uint64_t left = range->end - at;
        unsigned opcode = 0;
        if (x86_may_begin_branch(first) && left >= 2) {
            // E8 and E9 need no second byte, and theirs is the next instruction's.
            if (first != 0xE8 && first != 0xE9 && *i + 1 == count) {
                if (final_input) {
                    state->damaged = true;
                }
                return;
            }
            unsigned char second = first == 0xE8 || first == 0xE9 ? 0 : in[*i + 1];
            opcode = x86_branch_opcode_length(first, second);
            if (left < opcode + 4) {
                opcode = 0;
            }
        }
        if (opcode == 0) {
            out[(*o)++] = first;
            (*i)++;
            continue;
        }
        if (!put_branch(state, range, at, in + *i, opcode, out + *o)) {
            state->damaged = true;
            return;
        }
        *i += opcode;
        *o += opcode + 4;
    }
}

enum x86_unsplit_result x86_unsplit_step(struct x86_unsplit_state *state, const unsigned char *in, size_t count,
                                         size_t *consumed, unsigned char *out, size_t out_capacity,
                                         size_t *produced)
{
    size_t i = 0, o = 0;
    *consumed = 0;
    *produced = 0;
    for (;;) {
        if (state->damaged) {
            return X86_UNSPLIT_DAMAGED;
        }
        size_t before_i = i, before_o = o;
        enum x86_unsplit_phase phase = state->phase;
        switch (phase) {
        case X86_UNSPLIT_HEADERS:
            unsplit_headers(state, in, count, &i, out, out_capacity, &o);
            break;
        case X86_UNSPLIT_DESCRIPTOR:
            if (unsplit_descriptor(state, in, count, &i) == X86_UNSPLIT_NO_MEMORY) {
                return X86_UNSPLIT_NO_MEMORY;
            }
            break;
        case X86_UNSPLIT_TARGETS:
            unsplit_targets(state, in, count, &i);
            break;
        case X86_UNSPLIT_CODE:
            unsplit_code(state, in, count, &i, out, out_capacity, &o);
            break;
        case X86_UNSPLIT_DONE:
            // Stored bytes past the image, or targets the code never used.
            if (i < count || state->in_offset + i != state->stored_size) {
                state->damaged = true;
                continue;
            }
            for (unsigned kind = 0; kind < X86_SPLIT_KINDS; kind++) {
                if (state->next_target[kind] != state->kind_end[kind]) {
                    state->damaged = true;
                }
            }
            break;
        }
        if (state->damaged) {
            return X86_UNSPLIT_DAMAGED;
        }
        if (state->phase == X86_UNSPLIT_DONE && phase == X86_UNSPLIT_DONE) {
            break;
        }
        if (i == before_i && o == before_o && state->phase == phase) {
            break;
        }
    }
    state->in_offset += i;
    state->out_offset += o;
    *consumed = i;
    *produced = o;
    return X86_UNSPLIT_FINE;
}

bool x86_unsplit_complete(const struct x86_unsplit_state *state)
{
    return !state->damaged && state->phase == X86_UNSPLIT_DONE && state->out_offset == state->entry_size &&
           state->in_offset == state->stored_size;
}

void x86_unsplit_end(struct x86_unsplit_state *state)
{
    free(state->targets);
    state->targets = NULL;
}
