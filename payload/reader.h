// The embedded payload (header, one zstd frame, trailer; see base/payload_format.h) and
// its streaming reader. The payload's place and length come from the image descriptor
// (base/image_descriptor.h).
#pragma once

#include <stdint.h>

#include <atomic>

#include "base/payload_format.h"

// Decoded bytes pass through this one window, which also serves as the read cursor.
#define PAYLOAD_OUTPUT_WINDOW_SIZE 131072

// Set once by open_payload after the decoder exists; read by the clean-up on any thread.
extern std::atomic<bool> extraction_started;

// Tests the header, allocates the output window, creates the decoding context, points
// the input at the frame and sets extraction_started. A wrong header ends with
// "Error, couldn't find attached data header.", a failed allocation with
// "Error, couldn't allocate memory." (exit code 2); a wrong header allocates nothing, and
// neither failure sets extraction_started.
void open_payload(void);

// Fills exactly count bytes of destination with the next decoded bytes. A count of 0
// returns at once. A decoder error, or input used up while bytes are still needed, ends
// with "Error, couldn't decode attached data." (exit code 2); it never hangs.
void read_payload(void *destination, uint64_t count);

// Frees the decoding context and the output window.
void close_payload(void);
