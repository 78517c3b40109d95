// The handlers may run at any instruction of the main thread: the registered paths live
// in fixed slots, each published by an atomic flag after its text is complete, and the
// handlers only read them and make system calls.
#include "packer/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "packer/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace onefile {
namespace {

constexpr int kSlots = 16;
// Longer paths are left to the normal clean-up (the temporary folder's are short).
constexpr std::size_t kPathRoom = 4096;

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

struct Slot {
  std::atomic<bool> used{false};
  bool folder = false;
  PathChar path[kPathRoom] = {};
};
Slot slots[kSlots];

// Files first, then the folders they were in.
void RemoveRegistered() {
  for (bool folders : {false, true}) {
    for (Slot& slot : slots) {
      if (!slot.used.load(std::memory_order_acquire) || slot.folder != folders) continue;
#ifdef _WIN32
      if (folders) {
        RemoveDirectoryW(slot.path);
      } else {
        DeleteFileW(slot.path);
      }
#else
      if (folders) {
        rmdir(slot.path);
      } else {
        unlink(slot.path);
      }
#endif
    }
  }
}

#ifdef _WIN32
std::atomic<bool> interrupt_asked{false};
// How long the console's handler waits for the main thread to unwind before it removes
// what it can itself and lets the system end the process.
constexpr DWORD kUnwindWaitMs = 10000;
constexpr DWORD kUnwindPollMs = 50;

#else
void SignalHandler(int signal_number) {
  RemoveRegistered();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
#endif

}  // namespace

#ifdef _WIN32
int __stdcall ConsoleInterruptHandler(unsigned long event) {
  (void)event;
  interrupt_asked.store(true);
  // The main thread ends the process once its clean-up has run; until then, wait.
  for (DWORD waited = 0; waited < kUnwindWaitMs; waited += kUnwindPollMs) Sleep(kUnwindPollMs);
  RemoveRegistered();
  return FALSE;
}
#endif

void InstallInterruptCleanup() {
#ifdef _WIN32
  SetConsoleCtrlHandler(ConsoleInterruptHandler, /* Add */ TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path& path, bool folder) {
#ifdef _WIN32
  const std::wstring text = std::filesystem::absolute(path).wstring();
#else
  const std::string text = std::filesystem::absolute(path).string();
#endif
  if (text.size() >= kPathRoom) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used.load(std::memory_order_acquire)) continue;
    std::memcpy(slot.path, text.c_str(), (text.size() + 1) * sizeof(PathChar));
    slot.folder = folder;
    slot.used.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
  if (slot_ >= 0) slots[slot_].used.store(false, std::memory_order_release);
}

void StopIfInterrupted() {
#ifdef _WIN32
  if (interrupt_asked.load()) throw ToolError("interrupted");
#endif
}

}  // namespace onefile
