// What the shim saw the launcher's payload code do, for the fuzz target's checks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace shim {

// How a fatal report of the launcher ended its run: thrown where the launcher would
// end the process, so that the target can go on with the next input.
struct LauncherExit {
  bool abnormal;        // terminate_abnormally or the spec failure, no message
  std::string message;  // the message line, when there is one
};

struct Event {
  enum Kind { kMakeTarget, kMakeDirectory, kOpenFile, kDeleteTarget } kind;
  std::u16string path;
};

// Every folder made or file opened below, and the deletion of the target directory, in
// order; and the bytes written to each open file.
extern std::vector<Event> events;
extern uint64_t bytes_written;

// The payload the launcher reads (what the image descriptor would point at).
void set_payload(const uint8_t *data, size_t size);

// Forgets everything of the previous run.
void reset();

}  // namespace shim
