// in-process
// The system-call seam: a looked-up function that the system lacks makes each wrapper
// fail as the function itself fails, and a test's replacement of a row answers until it
// is put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/system_calls.h"

namespace {

FARPROC WINAPI NothingFound(HMODULE, LPCSTR) { return nullptr; }

class MissingFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    override_system_call("GetProcAddress", reinterpret_cast<void*>(&NothingFound));
    forget_looked_up_system_calls();
  }
  void TearDown() override {
    override_system_call("GetProcAddress", nullptr);
    forget_looked_up_system_calls();
  }
};

TEST_F(MissingFunctions, EachWrapperFailsAsItsFunctionFails) {
  int count = 7;
  EXPECT_EQ(shell_command_line_to_argv(L"a b", &count), nullptr);
  SHFILEOPSTRUCTW request = {};
  EXPECT_EQ(shell_file_operation(&request), ERROR_DLL_NOT_FOUND);
  wchar_t path[MAX_PATH] = L"untouched";
  // A token asks the shell itself, which is missing.
  EXPECT_EQ(shell_get_folder_path(nullptr, CSIDL_PROFILE, GetCurrentProcessToken(), SHGFP_TYPE_CURRENT, path), E_FAIL);
  EXPECT_STREQ(path, L"untouched");
  wchar_t buffer[8];
  EXPECT_EQ(get_final_path_by_handle(GetCurrentProcess(), buffer, 8), 0u);
  DWORD units = MAX_PATH;
  EXPECT_FALSE(user_profile_directory(GetCurrentProcessToken(), path, &units));
  EXPECT_EQ(wine_host_system_name(), nullptr);
  EXPECT_EQ(wine_version(), nullptr);
  EXPECT_EQ(wine_unix_file_name(L"C:\\"), nullptr);

  WNDCLASSEXW window_class = {};
  EXPECT_EQ(user_register_class(&window_class), 0);
  EXPECT_EQ(user_create_window(0, L"c", L"w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(user_default_procedure(nullptr, WM_NULL, 0, 0), 0);
  MSG message = {};
  EXPECT_EQ(user_get_message(&message, nullptr, 0, 0), -1);
  EXPECT_EQ(user_dispatch_message(&message), 0);
  EXPECT_FALSE(user_block_shutdown(nullptr, L"reason"));
  user_unblock_shutdown(nullptr);
  POINT point = {};
  SIZE size = {};
  BLENDFUNCTION blend = {};
  EXPECT_FALSE(user_update_layered_window(nullptr, nullptr, &point, &size, nullptr, &point, 0, &blend, 0));
  EXPECT_FALSE(user_show_window(nullptr, SW_SHOW));
  EXPECT_EQ(user_message_box(nullptr, L"text", L"caption", MB_OK), 0);
  EXPECT_FALSE(user_destroy_window(nullptr));
  user_post_quit_message(0);
  EXPECT_EQ(user_set_timer(nullptr, 1, 10), 0u);
  EXPECT_FALSE(user_enum_windows(nullptr, 0));
  EXPECT_EQ(user_window_process_id(nullptr), 0u);
  EXPECT_FALSE(user_window_visible(nullptr));
  EXPECT_FALSE(user_cursor_position(&point));
  EXPECT_EQ(user_monitor_from_point(point, 0), nullptr);
  MONITORINFO info = {};
  EXPECT_FALSE(user_monitor_info(nullptr, &info));
  EXPECT_EQ(gdi_create_compatible_dc(nullptr), nullptr);
  BITMAPINFO bitmap = {};
  void* bits = nullptr;
  EXPECT_EQ(gdi_create_dib_section(nullptr, &bitmap, &bits), nullptr);
  EXPECT_EQ(gdi_select_object(nullptr, nullptr), nullptr);
  gdi_delete_object(nullptr);
  gdi_delete_dc(nullptr);
}

DWORD WINAPI FirstTickCount() { return 1; }
ULONGLONG WINAPI NoTime() { return 42; }
ULONGLONG WINAPI OtherTime() { return 43; }

TEST(SystemCallRows, AReplacementAnswersUntilPutBackAndNamesOutsideTheListAreNone) {
  EXPECT_EQ(override_system_call("NoSuchCall", reinterpret_cast<void*>(&FirstTickCount)), nullptr);
  void* own = override_system_call("GetTickCount64", reinterpret_cast<void*>(&NoTime));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SYS(GetTickCount64)(), 42u);
  // A second replacement returns the first; the system's own comes back with NULL.
  EXPECT_EQ(override_system_call("GetTickCount64", reinterpret_cast<void*>(&OtherTime)),
            reinterpret_cast<void*>(&NoTime));
  EXPECT_EQ(SYS(GetTickCount64)(), 43u);
  EXPECT_EQ(override_system_call("GetTickCount64", nullptr), reinterpret_cast<void*>(&OtherTime));
  EXPECT_NE(SYS(GetTickCount64)(), 43u);
  EXPECT_EQ(override_system_call("GetTickCount64", nullptr), own);
}

}  // namespace
