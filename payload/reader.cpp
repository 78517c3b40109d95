// Payload reader: decodes the embedded frame in place through one 128 KiB window.
#include "payload/reader.h"
#include "base/system_calls.h"

#include <stdlib.h>
#include <string.h>

#include "base/image_descriptor.h"

// ZSTD_MAGICNUMBER as the frame stores it, little-endian.
static const unsigned char zstd_frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

struct run_status open_payload(struct payload_reader *reader)
{
    const unsigned char *payload = image_payload();
    // A length below the header's (a damaged descriptor) would also leave the input
    // window's size wrapped around.
    if (image_payload_size() < PAYLOAD_HEADER_SIZE || payload[0] != PAYLOAD_HEADER_0 ||
        payload[1] != PAYLOAD_HEADER_1 ||
        (payload[2] != PAYLOAD_HEADER_2 && payload[2] != PAYLOAD_HEADER_2_X86 &&
         payload[2] != PAYLOAD_HEADER_2_X86_WIDE)) {
        return run_failed(RUN_STATUS_NO_HEADER);
    }
    reader->x86_filtered = payload[2] == PAYLOAD_HEADER_2_X86 || payload[2] == PAYLOAD_HEADER_2_X86_WIDE;
    reader->x86_layouts = payload[2] == PAYLOAD_HEADER_2_X86_WIDE;
    void *window = SYS(malloc)(PAYLOAD_OUTPUT_WINDOW_SIZE);
    if (window == NULL) {
        return run_failed(RUN_STATUS_NO_MEMORY);
    }
    reader->output_window.dst = window;
    reader->output_window.size = 0;
    reader->output_window.pos = 0;
    reader->decoding_context = ZSTD_createDCtx();
    if (reader->decoding_context == NULL) {
        return run_failed(RUN_STATUS_NO_MEMORY);
    }
    reader->input_window.src = payload + PAYLOAD_HEADER_SIZE;
    reader->input_window.size = (size_t)(image_payload_size() - PAYLOAD_HEADER_SIZE);
    reader->input_window.pos = 0;
    reader->frame_started = false;
    reader->frame_complete = false;
    reader->started.store(true);
    return run_ok();
}

// True once the frame has ended exactly where the trailer begins: nothing but the
// trailer follows it, neither a further frame nor any other byte.
static bool frame_ends_at_trailer(const struct payload_reader *reader)
{
    return reader->frame_complete && reader->input_window.size >= PAYLOAD_TRAILER_SIZE &&
           reader->input_window.pos == reader->input_window.size - PAYLOAD_TRAILER_SIZE;
}

// What a read that cannot be served is: an intact frame whose archive ends early is cut
// short; an archive that goes on in bytes after its frame is damaged, not cut short.
static struct run_status read_failure(const struct payload_reader *reader)
{
    return run_failed(frame_ends_at_trailer(reader) ? RUN_STATUS_CUT_SHORT : RUN_STATUS_DAMAGED);
}

// True when the input begins with a zstd frame, not a skippable one. The decoder would
// pass over skippable frames and read on into whatever follows them, and a frame that
// checks out proves nothing of the frames around it: the frame must come first.
static bool input_begins_with_frame(const struct payload_reader *reader)
{
    return reader->input_window.size >= sizeof zstd_frame_magic &&
           memcmp(reader->input_window.src, zstd_frame_magic, sizeof zstd_frame_magic) == 0;
}

// One decoder call into the whole output window; false on a decoder error, and before
// the first call when the input does not begin with a frame.
static bool decode_step(struct payload_reader *reader)
{
    if (!reader->frame_started) {
        if (!input_begins_with_frame(reader)) {
            return false;
        }
        reader->frame_started = true;
    }
    reader->output_window.size = PAYLOAD_OUTPUT_WINDOW_SIZE;
    reader->output_window.pos = 0;
    size_t result = ZSTD_decompressStream(reader->decoding_context, &reader->output_window, &reader->input_window);
    if (ZSTD_isError(result)) {
        return false;
    }
    if (result == 0) {
        reader->frame_complete = true;
    }
    return true;
}

// Decodes the rest of the frame into the output window, discarding what it holds, and
// tells whether the frame ended, checksum verified, exactly where the trailer begins.
// With nothing_may_follow, any decoded byte not yet handed out makes it false as well.
static bool rest_of_frame_intact(struct payload_reader *reader, bool nothing_may_follow)
{
    ZSTD_outBuffer *output = &reader->output_window;
    if (nothing_may_follow && output->pos < output->size) {
        return false;
    }
    bool window_filled = output->size == PAYLOAD_OUTPUT_WINDOW_SIZE;
    while (!reader->frame_complete) {
        if (reader->input_window.pos >= reader->input_window.size && !window_filled) {
            return false;
        }
        if (!decode_step(reader)) {
            return false;
        }
        if (nothing_may_follow && output->pos > 0) {
            return false;
        }
        window_filled = output->pos == PAYLOAD_OUTPUT_WINDOW_SIZE;
    }
    output->size = 0;
    output->pos = 0;
    return frame_ends_at_trailer(reader);
}

struct run_status verify_payload_frame(struct payload_reader *reader)
{
    return rest_of_frame_intact(reader, false) ? run_ok() : run_failed(RUN_STATUS_DAMAGED);
}

struct run_status verify_payload_end(struct payload_reader *reader)
{
    return rest_of_frame_intact(reader, true) ? run_ok() : run_failed(RUN_STATUS_DAMAGED);
}

struct run_status read_payload(struct payload_reader *reader, void *destination, uint64_t count)
{
    ZSTD_outBuffer *output = &reader->output_window;
    unsigned char *out = (unsigned char *)destination;
    bool window_filled = false;
    while (count > 0) {
        size_t pending = output->size - output->pos;
        if (pending > 0) {
            size_t n = count < pending ? (size_t)count : pending;
            memcpy(out, (unsigned char *)output->dst + output->pos, n);
            output->pos += n;
            out += n;
            count -= n;
        } else if (!reader->frame_complete && (reader->input_window.pos < reader->input_window.size || window_filled)) {
            // A call that filled the whole window may hold back more output even when
            // all input is consumed, so it earns one more call. Once the frame has
            // ended, the decoder is never asked again: it would begin on a further
            // frame.
            if (!decode_step(reader)) {
                return read_failure(reader);
            }
            window_filled = output->pos == PAYLOAD_OUTPUT_WINDOW_SIZE;
            output->size = output->pos;
            output->pos = 0;
        } else {
            return read_failure(reader);
        }
    }
    return run_ok();
}

void close_payload(struct payload_reader *reader)
{
    ZSTD_freeDCtx(reader->decoding_context);
    reader->decoding_context = NULL;
    free(reader->output_window.dst);
    reader->output_window.dst = NULL;
    reader->output_window.size = 0;
    reader->output_window.pos = 0;
}
