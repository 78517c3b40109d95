// in-process
// A fatal error of a windowed launcher whose standard error leads nowhere is shown in a
// message box as well, with the line the failure path wrote; never in the console form,
// never with --no-error-dialog, never where standard error leads somewhere. MessageBoxW
// is replaced through the system-call seam by a recorder, so no test waits on a box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/image_descriptor.h"
#include "base/system_calls.h"
#include "fixture_paths.h"
#include "launcher/run_failure.h"
#include "launcher_state.h"
#include "test_payload.h"

namespace {

// Where the recorder writes what a box would have shown: the death test's child ends
// with the run, so the box's text comes back through a file.
std::wstring& RecordPath() {
  static std::wstring path;
  return path;
}

int WINAPI RecordingMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  HANDLE file = CreateFileW(RecordPath().c_str(), GENERIC_WRITE, /* dwShareMode */ 0, /* lpSecurityAttributes */ nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, /* hTemplateFile */ nullptr);
  std::wstring record = std::wstring(caption) + L"|" + std::to_wstring(type & MB_ICONMASK) + L"|" + text;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, /* lpOverlapped */ nullptr);
  CloseHandle(file);
  return IDOK;
}

std::wstring Recorded() {
  HANDLE file = CreateFileW(RecordPath().c_str(), GENERIC_READ, FILE_SHARE_READ, /* lpSecurityAttributes */ nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /* hTemplateFile */ nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"(no box)";
  std::wstring text(8192, L'\0');
  DWORD read = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, /* lpOverlapped */ nullptr);
  CloseHandle(file);
  text.resize(read / sizeof(wchar_t));
  return text;
}

TEST(FailureDialog, ShownOnlyForAWindowedLauncherWhoseStandardErrorLeadsNowhere) {
  const std::wstring scratch = testing_support::ScratchDirectory();
  RecordPath() = scratch + L"\\box.txt";
  // program.exe imports program_helper.dll, which is not beside this copy of it.
  const std::wstring alone = scratch + L"\\alone";
  ASSERT_TRUE(CreateDirectoryW(alone.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(testing_support::FixturePath(L"program.exe").c_str(), (alone + L"\\program.exe").c_str(), FALSE));
  struct Row {
    const char* label;
    std::uint32_t settings;
    bool standard_error;  // whether standard error leads somewhere
    run_status status;
    std::wstring box;     // "caption|icon|text", or "(no box)"
  };
  const std::wstring icon = std::to_wstring(MB_ICONERROR);
  const std::vector<Row> rows = {
      {"windowed, nowhere", 0, false, run_failed(RUN_STATUS_NO_HEADER),
       L"Onefile Test Product|" + icon + L"|Error, couldn't find attached data header."},
      {"a path keeps its characters", 0, false, run_failed_at(RUN_STATUS_OPEN_FAILED, L"C:\\r\u00e9sum\u00e9\\a.txt"),
       L"Onefile Test Product|" + icon + L"|Error, failed to open 'C:\\r\u00e9sum\u00e9\\a.txt' for writing."},
      {"a DLL that does not load names what is missing", 0, false,
       run_failed_with_code(RUN_STATUS_LOAD_FAILED, ERROR_MOD_NOT_FOUND),
       L"Onefile Test Product|" + icon + L"|Error, load DLL. ([Error 126] "},
      {"console form", IMAGE_SETTING_CONSOLE, false, run_failed(RUN_STATUS_NO_HEADER), L"(no box)"},
      {"--no-error-dialog", IMAGE_SETTING_NO_ERROR_DIALOG, false, run_failed(RUN_STATUS_NO_HEADER), L"(no box)"},
      {"standard error leads somewhere", 0, true, run_failed(RUN_STATUS_NO_HEADER), L"(no box)"},
  };
  override_system_call("MessageBoxW", reinterpret_cast<void*>(&RecordingMessageBox));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    DeleteFileW(RecordPath().c_str());
    launcher_run& run = testing_support::FreshRun();
    testing_support::SetTestSettings(row.settings);
    wcscpy(run.main_entry_path, (alone + L"\\program.exe").c_str());
    auto end = [&] {
      if (!row.standard_error) SetStdHandle(STD_ERROR_HANDLE, nullptr);
      end_run(&run, row.status);
    };
    EXPECT_EXIT(end(), ::testing::ExitedWithCode(2), "");
    const std::wstring box = Recorded();
    EXPECT_EQ(box.substr(0, row.box.size()), row.box);
    if (row.status.kind == RUN_STATUS_LOAD_FAILED) {
      EXPECT_NE(box.find(L")\n\nNot found beside it or in Windows: program_helper.dll"), std::wstring::npos);
      // Windows' own DLLs are found in the system folder and not named.
      EXPECT_EQ(box.find(L"KERNEL32"), std::wstring::npos);
    }
  }
  override_system_call("MessageBoxW", nullptr);
  testing_support::SetTestSettings(0);
}

}  // namespace
