// What an interrupted pack leaves behind: nothing. Files and folders the packer makes
// for its own use (the temporary folder and its payload, an output being written) are
// registered while they exist; SIGINT and SIGTERM, and on Windows a console's Ctrl+C,
// Ctrl+Break or close, remove them before the packer ends.
#pragma once

#include <filesystem>

namespace onefile {

// Installs the handlers; main calls it once, before anything is written.
void InstallInterruptCleanup();

// Registers path for its lifetime: a file, or a folder that is removed once empty (the
// files in it registered too, and removed first). Registering more than the handler's
// fixed room (16 paths) leaves the rest to the normal clean-up.
class RemovedOnInterrupt {
 public:
  RemovedOnInterrupt(const std::filesystem::path& path, bool folder);
  ~RemovedOnInterrupt();
  RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
  RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

 private:
  int slot_ = -1;
};

#ifdef _WIN32
// The console handler InstallInterruptCleanup registers, for the tests, which call it on
// a thread of their own as the system does. Returns FALSE: the system's default handling
// follows.
int __stdcall ConsoleInterruptHandler(unsigned long event);
#endif

// On Windows the console's handler runs on a thread of its own while the main thread
// may hold a registered file open, which Windows will not delete: the handler asks the
// main thread to stop and waits for it. The packer's long loops call this between
// chunks; it throws ToolError("interrupted") once an interrupt was asked for, and the
// normal clean-up runs as the error unwinds. On Linux it never throws (the signal
// handler removes the files itself).
void StopIfInterrupted();

}  // namespace onefile
