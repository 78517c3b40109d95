// The embedded payload (header, one zstd frame, trailer; see base/payload_format.h) and
// its streaming reader. The payload's place and length come from the image descriptor
// (base/image_descriptor.h). Every failure comes back as a status; the reader ends
// nothing and deletes nothing.
#pragma once

#include <stdint.h>
#include <zstd.h>

#include <atomic>

#include "base/payload_format.h"
#include "base/run_status.h"

// Decoded bytes pass through this one window, which also serves as the read cursor.
#define PAYLOAD_OUTPUT_WINDOW_SIZE 131072

// One reader's state, from open_payload to close_payload. A zeroed one is closed.
struct payload_reader {
    ZSTD_DCtx *decoding_context;
    ZSTD_inBuffer input_window;
    ZSTD_outBuffer output_window;
    // Set once the first decoder call has found a frame at the input's start.
    bool frame_started;
    // Set when the decoder has reached the frame's end (and verified its content
    // checksum, where the frame has one). A failure before that means the frame itself
    // is damaged; one after it means an archive that asks for more than its intact frame
    // holds.
    bool frame_complete;
    // The header says the x86 branch filter was applied to the entries, which
    // extraction then undoes as it writes them.
    bool x86_filtered;
    // With x86_filtered, the filter's second form ("QFW"): wide operands, and each
    // entry's layout in its size field. Clear: the first form ("QFX").
    bool x86_layouts;
    // Set by open_payload once the decoder exists; read by the clean-up on any thread.
    std::atomic<bool> started;
};

// Tests the header (either kind letter), allocates the output window, creates the
// decoding context, points the input at the frame and sets started. A wrong or cut
// header is RUN_STATUS_NO_HEADER and allocates nothing, a failed allocation
// RUN_STATUS_NO_MEMORY; neither sets started. close_payload frees what was made either way.
struct run_status open_payload(struct payload_reader *reader);

// Fills exactly count bytes of destination with the next decoded bytes of the one
// frame, which must begin right after the header (not behind a skippable frame). A
// count of 0 returns at once. A decoder error, input that does not begin with a frame,
// or the frame ended or its input used up while bytes are still needed, is a failure
// and never hangs: RUN_STATUS_CUT_SHORT when the frame ended whole and just where the
// trailer begins (an intact frame whose archive asks for more), else RUN_STATUS_DAMAGED.
struct run_status read_payload(struct payload_reader *reader, void *destination, uint64_t count);

// Decodes the rest of the frame, discarding it, so that the decoder verifies the content
// checksum where the frame carries one, and requires the frame to end exactly where the
// trailer begins: RUN_STATUS_OK when it does, RUN_STATUS_DAMAGED otherwise. Asked after
// the end marker, and before any other failure that a damaged frame could have caused,
// so that damage is reported as damage.
struct run_status verify_payload_frame(struct payload_reader *reader);

// verify_payload_frame for the point right after the archive's end marker: the frame
// must also hold no decoded byte after it.
struct run_status verify_payload_end(struct payload_reader *reader);

// Frees the decoding context and the output window; the reader is closed after it.
void close_payload(struct payload_reader *reader);
