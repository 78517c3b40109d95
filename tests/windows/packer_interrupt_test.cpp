// onefile-pack.exe's Ctrl+C: the console's handler runs on a thread of its own while the
// main thread may hold the files it registered open (Windows deletes no open file), so
// it asks the main thread to stop and waits; the main thread's next check between two
// chunks throws, and the packer's normal clean-up (the staged output and temporary
// folder removed as the error unwinds) runs before the process ends. Wine sends no
// console event to a process without a console of its own, so the test calls the
// handler on a thread as the system does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "fixture_paths.h"
#include "packer/errors.h"
#include "packer/interrupts.h"

namespace {

// Exit codes of the child: the check threw, or it never did.
constexpr int kStopped = 7;
constexpr int kNeverStopped = 8;

TEST(PackerInterruptOnWindows, CtrlCStopsTheMainThreadAndItsCleanUpRemovesTheFile) {
  const std::wstring file = testing_support::ScratchDirectory() + L"\\payload.bin";
  auto interrupted_pack = [&] {
    onefile::InstallInterruptCleanup();
    // The file is open while the event comes, as the payload is while it is written.
    HANDLE open = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, /* lpSecurityAttributes */ nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, /* hTemplateFile */ nullptr);
    {
      onefile::RemovedOnInterrupt registered(file, /* folder */ false);
      // The system calls the handler on a thread of its own; so does the test.
      HANDLE handler = CreateThread(/* lpThreadAttributes */ nullptr, /* dwStackSize */ 0,
                                    [](LPVOID) -> DWORD { return onefile::ConsoleInterruptHandler(CTRL_C_EVENT); },
                                    /* lpParameter */ nullptr, /* dwCreationFlags */ 0, /* lpThreadId */ nullptr);
      if (handler == nullptr) std::exit(9);
      try {
        for (int i = 0; i < 500; ++i) {
          onefile::StopIfInterrupted();
          Sleep(10);
        }
      } catch (const onefile::ToolError&) {
        // What the packer's unwinding does: close, then remove what it made.
        CloseHandle(open);
        DeleteFileW(file.c_str());
        std::exit(kStopped);
      }
    }
    std::exit(kNeverStopped);
  };
  EXPECT_EXIT(interrupted_pack(), ::testing::ExitedWithCode(kStopped), "");
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
