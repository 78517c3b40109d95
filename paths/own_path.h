// The launcher's own path, plain and resolved, and the absolute form of the target directory.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

// Makes target_directory absolute with GetFullPathNameW. Ends the process through
// abnormal termination when the call fails or the result needs more than 4095 units.
void normalize_target_directory(void);

// The own executable path, filled on first request and cached for the process: resolve
// true gives the final path with its directory part in short form, false the path as
// GetModuleFileNameW reports it. When that query fails the empty text is returned and
// the next request queries again.
const wchar_t *get_own_executable_path(bool resolve);

// GetFinalPathNameByHandleW for file into buffer (capacity units), flags 0, looked up
// at run time so that the launcher still loads where kernel32 lacks it. Its result: the
// length, the size needed when buffer is too small, or 0 when it fails or is missing.
DWORD get_final_path_by_handle(HANDLE file, wchar_t *buffer, DWORD capacity);

// Replaces path (capacity units) by the final path of the file it names, with "\\?\" taken
// off drive paths and "\\?\UNC\" turned into "\\". Left unchanged when the file cannot
// be opened; ends the process when the final path does not fit.
void resolve_final_path(wchar_t *path, size_t capacity);

// Replaces the part before the last backslash by its short form, keeping the file name
// (a path without backslash is shortened whole). Unchanged where no short form can be
// had; ends the process when a copy does not fit or memory runs out.
void shorten_directory_part(wchar_t *path, size_t capacity);
