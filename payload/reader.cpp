// Payload reader: decodes the embedded frame in place through one 128 KiB window.
#include "payload/reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "target/tree_delete.h"

std::atomic<bool> extraction_started(false);
bool payload_x86_filtered;
bool payload_x86_layouts;

// ZSTD_MAGICNUMBER as the frame stores it, little-endian.
static const unsigned char zstd_frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

static ZSTD_DCtx *decoding_context;
static ZSTD_inBuffer input_window;
static ZSTD_outBuffer output_window;

// Set when the decoder has reached the frame's end (and verified its content checksum,
// where the frame has one). A failure before that means the frame itself is damaged; one
// after it means an archive that asks for more than its intact frame holds.
static bool frame_complete;

// Set once the first decoder call has found a frame at the input's start.
static bool frame_started;

void open_payload(void)
{
    const unsigned char *payload = image_payload();
    // A length below the header's (a damaged descriptor) would also leave the input
    // window's size wrapped around.
    if (image_payload_size() < PAYLOAD_HEADER_SIZE || payload[0] != PAYLOAD_HEADER_0 ||
        payload[1] != PAYLOAD_HEADER_1 ||
        (payload[2] != PAYLOAD_HEADER_2 && payload[2] != PAYLOAD_HEADER_2_X86 &&
         payload[2] != PAYLOAD_HEADER_2_X86_WIDE)) {
        report_error_and_exit("Error, couldn't find attached data header.");
    }
    payload_x86_filtered = payload[2] == PAYLOAD_HEADER_2_X86 || payload[2] == PAYLOAD_HEADER_2_X86_WIDE;
    payload_x86_layouts = payload[2] == PAYLOAD_HEADER_2_X86_WIDE;
    void *window = malloc(PAYLOAD_OUTPUT_WINDOW_SIZE);
    if (window == NULL) {
        report_error_and_exit("Error, couldn't allocate memory.");
    }
    decoding_context = ZSTD_createDCtx();
    if (decoding_context == NULL) {
        report_error_and_exit("Error, couldn't allocate memory.");
    }
    output_window.dst = window;
    output_window.size = 0;
    output_window.pos = 0;
    input_window.src = payload + PAYLOAD_HEADER_SIZE;
    input_window.size = (size_t)(image_payload_size() - PAYLOAD_HEADER_SIZE);
    input_window.pos = 0;
    frame_started = false;
    frame_complete = false;
    extraction_started.store(true);
}

// True once the frame has ended exactly where the trailer begins: nothing but the
// trailer follows it, neither a further frame nor any other byte.
static bool frame_ends_at_trailer(void)
{
    return frame_complete && input_window.size >= PAYLOAD_TRAILER_SIZE &&
           input_window.pos == input_window.size - PAYLOAD_TRAILER_SIZE;
}

void report_payload_read_failure(void)
{
    // Nothing may run from a folder filled from a damaged frame, nor stay of it. An
    // intact frame whose archive ends early keeps what was written, as any fatal error
    // does; an archive that goes on in bytes after its frame is damaged, not cut short.
    if (!frame_ends_at_trailer()) {
        delete_target_directory();
    }
    report_error_and_exit("Error, couldn't decode attached data.");
}

// True when the input begins with a zstd frame, not a skippable one. The decoder would
// pass over skippable frames and read on into whatever follows them, and a frame that
// checks out proves nothing of the frames around it: the frame must come first.
static bool input_begins_with_frame(void)
{
    return input_window.size >= sizeof zstd_frame_magic &&
           memcmp(input_window.src, zstd_frame_magic, sizeof zstd_frame_magic) == 0;
}

// One decoder call into the whole output window; false on a decoder error, and before
// the first call when the input does not begin with a frame.
static bool decode_step(void)
{
    if (!frame_started) {
        if (!input_begins_with_frame()) {
            return false;
        }
        frame_started = true;
    }
    output_window.size = PAYLOAD_OUTPUT_WINDOW_SIZE;
    output_window.pos = 0;
    size_t result = ZSTD_decompressStream(decoding_context, &output_window, &input_window);
    if (ZSTD_isError(result)) {
        return false;
    }
    if (result == 0) {
        frame_complete = true;
    }
    return true;
}

// Decodes the rest of the frame into the output window, discarding what it holds, and
// tells whether the frame ended, checksum verified, exactly where the trailer begins.
// With nothing_may_follow, any decoded byte not yet handed out makes it false as well.
static bool rest_of_frame_intact(bool nothing_may_follow)
{
    if (nothing_may_follow && output_window.pos < output_window.size) {
        return false;
    }
    bool window_filled = output_window.size == PAYLOAD_OUTPUT_WINDOW_SIZE;
    while (!frame_complete) {
        if (input_window.pos >= input_window.size && !window_filled) {
            return false;
        }
        if (!decode_step()) {
            return false;
        }
        if (nothing_may_follow && output_window.pos > 0) {
            return false;
        }
        window_filled = output_window.pos == PAYLOAD_OUTPUT_WINDOW_SIZE;
    }
    output_window.size = 0;
    output_window.pos = 0;
    return frame_ends_at_trailer();
}

void verify_payload_frame(void)
{
    if (!rest_of_frame_intact(false)) {
        delete_target_directory();
        report_error_and_exit("Error, couldn't decode attached data.");
    }
}

void verify_payload_end(void)
{
    if (!rest_of_frame_intact(true)) {
        delete_target_directory();
        report_error_and_exit("Error, couldn't decode attached data.");
    }
}

void refuse_payload(void)
{
    verify_payload_frame();
    delete_target_directory();
    report_error_and_exit("Error, couldn't decode attached data.");
}

bool try_read_payload(void *destination, uint64_t count)
{
    unsigned char *out = (unsigned char *)destination;
    bool window_filled = false;
    while (count > 0) {
        size_t pending = output_window.size - output_window.pos;
        if (pending > 0) {
            size_t n = count < pending ? (size_t)count : pending;
            memcpy(out, (unsigned char *)output_window.dst + output_window.pos, n);
            output_window.pos += n;
            out += n;
            count -= n;
        } else if (!frame_complete && (input_window.pos < input_window.size || window_filled)) {
            // A call that filled the whole window may hold back more output even when
            // all input is consumed, so it earns one more call. Once the frame has
            // ended, the decoder is never asked again: it would begin on a further
            // frame.
            if (!decode_step()) {
                return false;
            }
            window_filled = output_window.pos == PAYLOAD_OUTPUT_WINDOW_SIZE;
            output_window.size = output_window.pos;
            output_window.pos = 0;
        } else {
            return false;
        }
    }
    return true;
}

void read_payload(void *destination, uint64_t count)
{
    if (!try_read_payload(destination, count)) {
        report_payload_read_failure();
    }
}

void close_payload(void)
{
    ZSTD_freeDCtx(decoding_context);
    decoding_context = NULL;
    free(output_window.dst);
    output_window.dst = NULL;
    output_window.size = 0;
    output_window.pos = 0;
}
