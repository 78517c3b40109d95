// What the shim saw the launcher's payload code do, for the fuzz target's checks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace shim {

struct Event {
  enum Kind { kMakeTarget, kMakeDirectory, kOpenFile } kind;
  std::u16string path;
};

// Every folder made or file opened below, in order; and the bytes written to each open
// file.
extern std::vector<Event> events;
extern uint64_t bytes_written;

// The payload the launcher reads (what the image descriptor would point at).
void set_payload(const uint8_t *data, size_t size);

// Forgets everything of the previous run.
void reset();

}  // namespace shim
