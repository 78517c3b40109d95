// Executable path resolution and normalization.
#include "paths/own_path.h"

#include <stdlib.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/system_calls.h"
#include "base/wide_copy.h"

// Zeroed until first requested.
struct own_path_cache own_path_cache;

static bool starts_with(const wchar_t *text, const wchar_t *prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

static void apply_prefix_rules(wchar_t *path, size_t capacity)
{
    // The colon test keeps this rule to drive paths: "\\?\C:\a" becomes "C:\a", while in
    // "\\?\UNC\srv" unit 5 is "N" and the next rule applies. Source and destination overlap in
    // both copies.
    if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':') {
        bounded_wide_copy(path, capacity, path + 4);
    }
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        // "\\?\UNC\server" becomes "\\server": the text after the eight units moves
        // to just behind the two leading backslashes.
        bounded_wide_copy(path + 2, capacity - 2, path + 8);
    }
}

void resolve_final_path(wchar_t *path, size_t capacity)
{
    HANDLE file = SYS(CreateFileW)(path,
                              /* dwDesiredAccess */ 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /* lpSecurityAttributes */ NULL,
                              OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL,
                              /* hTemplateFile */ NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD result = get_final_path_by_handle(file, path, (DWORD)capacity);
    SYS(CloseHandle)(file);
    if (result >= capacity) {
        terminate_abnormally();
    }
    apply_prefix_rules(path, capacity);
}

void shorten_directory_part(wchar_t *path, size_t capacity)
{
    wchar_t *file_name = NULL;
    wchar_t *last = wcsrchr(path, L'\\');
    if (last != NULL) {
        file_name = SYS(_wcsdup)(last + 1);
        if (file_name == NULL) {
            terminate_abnormally();
        }
        *last = L'\0';
    }
    DWORD needed = SYS(GetShortPathNameW)(path, /* lpszShortPath */ NULL, /* cchBuffer */ 0);
    if (needed != 0) {
        wchar_t *short_form = (wchar_t *)SYS(malloc)(((size_t)needed + 1) * sizeof(wchar_t));
        if (short_form == NULL) {
            terminate_abnormally();
        }
        DWORD written = SYS(GetShortPathNameW)(path, short_form, needed);
        if (written > needed) {
            terminate_abnormally();
        }
        if (written != 0) {
            bounded_wide_copy(path, capacity, short_form);
        }
        free(short_form);
    }
    if (file_name != NULL) {
        bounded_wide_append(path, capacity, L"\\");
        bounded_wide_append(path, capacity, file_name);
        free(file_name);
    }
}

const wchar_t *get_own_plain_path(void)
{
    if (own_path_cache.plain[0] == L'\0') {
        DWORD length = SYS(GetModuleFileNameW)(/* hModule */ NULL, own_path_cache.plain, OWN_PATH_CAPACITY);
        own_path_cache.plain_cut = length >= OWN_PATH_CAPACITY;
    }
    return own_path_cache.plain;
}

const wchar_t *get_own_resolved_path(void)
{
    if (own_path_cache.resolved[0] == L'\0') {
        SYS(GetModuleFileNameW)(/* hModule */ NULL, own_path_cache.resolved, OWN_PATH_CAPACITY);
        if (own_path_cache.resolved[0] != L'\0') {
            resolve_final_path(own_path_cache.resolved, OWN_PATH_CAPACITY);
            shorten_directory_part(own_path_cache.resolved, OWN_PATH_CAPACITY);
        }
    }
    return own_path_cache.resolved;
}

const wchar_t *get_own_module_path_whole(void)
{
    const wchar_t *path = get_own_plain_path();
    if (path[0] == L'\0' || own_path_cache.plain_cut) {
        terminate_abnormally();
    }
    return path;
}
