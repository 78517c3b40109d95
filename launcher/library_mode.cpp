// In-process library mode.
#include "launcher/library_mode.h"
#include "base/system_calls.h"

#include <errno.h>
#include <stdlib.h>
#include <windows.h>
#include <psapi.h>

#include "base/wide_copy.h"
#include "launcher/splash.h"
#include "paths/environment.h"
#include "paths/own_path.h"

// What K32GetModuleFileNameExW needs of the other process.
#define PARENT_QUERY_ACCESS (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)

// The main entry's folder, the folders added for it and System32: never the current
// directory or PATH.
#define MAIN_ENTRY_LOAD_FLAGS \
    (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32)

static bool parse_parent_marker(const wchar_t *marker, DWORD *process_id)
{
    wchar_t *end = NULL;
    errno = 0;
    long value = wcstol(marker, &end, 10);
    if (errno == ERANGE || end == marker || *end != L'\0') {
        return false;
    }
    *process_id = (DWORD)value;
    return true;
}

static bool image_matches_own(HANDLE process)
{
    wchar_t image[OTHER_IMAGE_PATH_CAPACITY];
    if (SYS(K32GetModuleFileNameExW)(process, /* hModule */ NULL, image, OTHER_IMAGE_PATH_CAPACITY) == 0) {
        return false;
    }
    resolve_final_path(image, OTHER_IMAGE_PATH_CAPACITY);
    // One final path names one image; the short forms are compared only when the two
    // final paths are spelt apart (GetShortPathNameW reads every folder of a path: about
    // 1.4 ms a path under Wine, twice on every child's start).
    const wchar_t *plain = get_own_plain_path();
    if (wcsnlen(plain, OWN_PATH_CAPACITY) < OWN_PATH_CAPACITY - 1) {
        // The own image's final path, unshortened (only where the module path is whole).
        wchar_t own_final_path[OTHER_IMAGE_PATH_CAPACITY];
        bounded_wide_copy(own_final_path, OTHER_IMAGE_PATH_CAPACITY, plain);
        resolve_final_path(own_final_path, OTHER_IMAGE_PATH_CAPACITY);
        if (wcscmp(image, own_final_path) == 0) {
            return true;
        }
    }
    shorten_directory_part(image, OTHER_IMAGE_PATH_CAPACITY);
    return wcscmp(image, get_own_resolved_path()) == 0;
}

bool detect_parent_instance(void)
{
    const wchar_t *marker = read_environment_value(ENV_ONEFILE_PARENT);
    if (marker == NULL) {
        return false;
    }
    DWORD process_id = 0;
    if (!parse_parent_marker(marker, &process_id)) {
        return false;
    }
    HANDLE process = SYS(OpenProcess)(PARENT_QUERY_ACCESS, /* bInheritHandle */ FALSE, process_id);
    if (process == NULL) {
        return false;
    }
    bool matches = image_matches_own(process);
    SYS(CloseHandle)(process);
    return matches;
}

struct run_status run_main_entry(const wchar_t *folder, const wchar_t *main_entry_path, int *exit_code)
{
    SYS(AddDllDirectory)(folder);
    HMODULE library = SYS(LoadLibraryExW)(main_entry_path, /* hFile */ NULL, MAIN_ENTRY_LOAD_FLAGS);
    if (library == NULL) {
        return run_failed_with_code(RUN_STATUS_LOAD_FAILED, GetLastError());
    }
    run_code_function run_code = (run_code_function)(void *)SYS(GetProcAddress)(library, "run_code");
    if (run_code == NULL) {
        return run_failed(RUN_STATUS_NO_ENTRY_POINT);
    }
    // The application runs in this process from here: its first window is one of this
    // process's (library mode shows no splash, so this does nothing there).
    splash_follow_application(/* process: this one */ NULL, SYS(GetCurrentProcessId)());
    *exit_code = run_code(__argc, __wargv, main_entry_path);
    return run_ok();
}
