// The launcher's reverse of the x86 branch filter (rules in base/x86_code.h), undone as
// an entry's bytes pass by in chunks of any size: fixed memory, one pass, no second
// read. An entry that is no x86-64 image, or whose headers are damaged, passes unchanged.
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
    uint64_t offset;                        // entry offset of the next unfinished byte
    enum x86_unfilter_phase phase;
    size_t header_needed;
    size_t header_length;
    unsigned char header[X86_HEADER_LIMIT];
    struct x86_code_ranges ranges;
    uint32_t next_range;
};

// Starts an entry of entry_size bytes.
void x86_unfilter_begin(struct x86_unfilter_state *state, uint64_t entry_size);

// Undoes the filter in place on bytes[0, count): the entry's bytes from state->offset on,
// that is, the unfinished bytes the last call left, then the ones that follow them.
// Returns how many leading bytes are final; the rest (at most X86_UNFILTER_CARRY_MAX,
// none once the chunk reaches the entry's end) must lead the next call's bytes. Bytes
// past entry_size pass unchanged. Reads and writes nothing outside bytes[0, count).
size_t x86_unfilter_chunk(struct x86_unfilter_state *state, unsigned char *bytes, size_t count);
