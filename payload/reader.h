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

// Set by open_payload: the header says the x86 branch filter was applied to the
// entries, which extraction then undoes as it writes them.
extern bool payload_x86_filtered;

// Set by open_payload with payload_x86_filtered for the filter's second form ("QFW"):
// wide operands, and each entry's layout in its size field. Clear: the first form.
extern bool payload_x86_layouts;

// Tests the header (either kind letter), allocates the output window, creates the
// decoding context, points the input at the frame and sets extraction_started. A wrong
// or cut header ends with
// "Error, couldn't find attached data header.", a failed allocation with
// "Error, couldn't allocate memory." (exit code 2); a wrong header allocates nothing, and
// neither failure sets extraction_started.
void open_payload(void);

// Fills exactly count bytes of destination with the next decoded bytes of the one
// frame, which must begin right after the header (not behind a skippable frame). A
// count of 0 returns at once. A decoder error, input that does not begin with a frame,
// or the frame ended or its input used up while bytes are still needed, ends with
// "Error, couldn't decode attached data." (exit code 2); it never hangs. Unless the
// frame ended whole and just where the trailer begins, the frame is damaged and the
// target directory this run made is deleted first.
void read_payload(void *destination, uint64_t count);

// read_payload for a caller that holds something the failure must let go of first (an
// open file inside the target directory, which could not be deleted while open): false
// instead of ending the process; the caller then ends with report_payload_read_failure.
bool try_read_payload(void *destination, uint64_t count);

// Ends after a failed try_read_payload, as read_payload would have.
[[noreturn]] void report_payload_read_failure(void);

// Decodes the rest of the frame, discarding it, so that the decoder verifies the content
// checksum where the frame carries one, and requires the frame to end exactly where the
// trailer begins. Returns when it does; otherwise deletes the target directory this run
// made (link-safely) and ends with "Error, couldn't decode attached data." (exit code 2).
// The parent calls it after the end marker, and before any other fatal error that a
// damaged frame could have caused, so that damage is reported as damage.
void verify_payload_frame(void);

// Ends as damage ends, for damage found in the decoded archive itself (a name that
// breaks the entry name rule): checks the rest of the frame as verify_payload_frame
// does, then deletes the target directory this run made (link-safely), intact frame or
// not, and ends with "Error, couldn't decode attached data." (exit code 2).
[[noreturn]] void refuse_payload(void);

// verify_payload_frame for the point right after the archive's end marker: the frame
// must also hold no decoded byte after it.
void verify_payload_end(void);

// Frees the decoding context and the output window.
void close_payload(void);
