// The launcher's reverse of the x86 branch filter (rules in base/x86_code.h), undone as
// an entry's bytes pass by in chunks of any size, one pass, no second read. In place:
// fixed memory; an entry that is no x86-64 image, or whose headers are damaged, passes
// unchanged. Split: the targets are held (at most X86_SPLIT_TARGETS_LIMIT bytes, on the
// heap) while the code streams by.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/x86_code.h"

// Bytes a call may leave unfinished at the end of its chunk (a branch whose operand is
// still to come); the caller's buffer needs this much room beyond its chunk.
#define X86_UNFILTER_CARRY_MAX (X86_BRANCH_MAX_LENGTH - 1)

enum x86_unfilter_phase {
    X86_UNFILTER_HEADERS,   // collecting the headers
    X86_UNFILTER_CODE,      // code ranges known
    X86_UNFILTER_PLAIN      // nothing (more) to convert
};

struct x86_unfilter_state {
    uint64_t entry_size;
    bool first_form;                        // operands of X86_FIRST_FORM_OPERAND_BITS
    uint64_t offset;                        // entry offset of the next unfinished byte
    enum x86_unfilter_phase phase;
    size_t header_needed;
    size_t header_length;
    unsigned char header[X86_HEADER_LIMIT];
    struct x86_code_ranges ranges;
    uint32_t next_range;
};

// Starts an entry of entry_size bytes filtered in place; first_form: by the filter's first
// form (payload kind "QFX"), whose operands are X86_FIRST_FORM_OPERAND_BITS wide in every
// image.
void x86_unfilter_begin(struct x86_unfilter_state *state, uint64_t entry_size, bool first_form);

// Undoes the filter in place on bytes[0, count): the entry's bytes from state->offset on,
// that is, the unfinished bytes the last call left, then the ones that follow them.
// Returns how many leading bytes are final; the rest (at most X86_UNFILTER_CARRY_MAX,
// none once the chunk reaches the entry's end) must lead the next call's bytes. Bytes
// past entry_size pass unchanged. Reads and writes nothing outside bytes[0, count).
size_t x86_unfilter_chunk(struct x86_unfilter_state *state, unsigned char *bytes, size_t count);

// ---- the split layout ------------------------------------------------------------------

// Bytes a split reverse may leave unread at the end of its input (the byte before a
// second opcode byte that has not arrived).
#define X86_UNSPLIT_CARRY_MAX 1

// The least output room a step call is given.
#define X86_UNSPLIT_OUTPUT_MIN X86_BRANCH_MAX_LENGTH

enum x86_unsplit_phase {
    X86_UNSPLIT_HEADERS,
    X86_UNSPLIT_DESCRIPTOR,
    X86_UNSPLIT_TARGETS,
    X86_UNSPLIT_CODE,
    X86_UNSPLIT_DONE
};

enum x86_unsplit_result {
    X86_UNSPLIT_FINE,
    X86_UNSPLIT_DAMAGED,     // the stored bytes are no split image: nothing more may be written
    X86_UNSPLIT_NO_MEMORY    // the targets' block could not be allocated
};

struct x86_unsplit_state {
    uint64_t entry_size;                    // the image's bytes, written
    uint64_t stored_size;                   // the stored bytes, read
    uint64_t in_offset;                     // stored bytes consumed
    uint64_t out_offset;                    // image bytes produced
    enum x86_unsplit_phase phase;
    bool damaged;
    size_t header_needed;
    size_t header_length;
    unsigned char header[X86_HEADER_LIMIT];
    struct x86_code_ranges ranges;
    uint32_t next_range;
    unsigned char descriptor[X86_SPLIT_DESCRIPTOR_SIZE];
    size_t descriptor_length;
    unsigned char *targets;                 // malloc'd, 4 bytes a target, kind after kind
    size_t targets_length;
    size_t targets_filled;
    size_t next_target[X86_SPLIT_KINDS];    // byte offsets into targets
    size_t kind_end[X86_SPLIT_KINDS];
};

// The stored length of a split image of entry_size bytes.
static inline uint64_t x86_split_stored_size(uint64_t entry_size)
{
    return entry_size + X86_SPLIT_DESCRIPTOR_SIZE;
}

// Starts a split entry that writes entry_size bytes (and reads x86_split_stored_size of
// them).
void x86_unsplit_begin(struct x86_unsplit_state *state, uint64_t entry_size);

// Reads stored bytes in[0, count) (those that follow the ones consumed so far) and
// writes image bytes to out (out_capacity >= X86_UNSPLIT_OUTPUT_MIN). *consumed and
// *produced say how many. Call again with the rest while it consumes or produces; it
// stops when out is nearly full, or when it needs bytes that follow in (then at most
// X86_UNSPLIT_CARRY_MAX are left unread, none once in reaches the stored end). DAMAGED
// when the stored bytes cannot be a split image (headers with no code, counts past the
// bound or the entry, too few or too many targets for the code): nothing is produced by
// that call. Reads and writes nothing outside in and out.
enum x86_unsplit_result x86_unsplit_step(struct x86_unsplit_state *state, const unsigned char *in, size_t count,
                                         size_t *consumed, unsigned char *out, size_t out_capacity,
                                         size_t *produced);

// Whether the whole image has been written and every stored byte and target used.
bool x86_unsplit_complete(const struct x86_unsplit_state *state);

// Frees the targets (the state may be begun again).
void x86_unsplit_end(struct x86_unsplit_state *state);
