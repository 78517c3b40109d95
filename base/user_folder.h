// The user's profile folder and local application-data folder, read where the system
// keeps them, without the shell. Loading shell32 initialises user32 and gdi32 with it,
// which under Wine is the largest single cost of a start (about 25 ms of a 45 ms
// process, measured); kernel32, advapi32 and userenv do not.
#pragma once

#include <stdbool.h>
#include <wchar.h>

// For CSIDL_PROFILE and CSIDL_LOCAL_APPDATA, the folder that SHGetFolderPathW (no
// window, the process's own token, SHGFP_TYPE_CURRENT) gives, into path (MAX_PATH
// units), and true. Answers only the plain form: the profile folder from
// GetUserProfileDirectoryW; local application data from the user's shell-folder entry
// when no policy names the folder and the entry is the profile folder and a path below
// it ("%USERPROFILE%\..."), or a path without variables. The answer is an absolute path
// of an existing folder. False, with path's contents unspecified, for any other folder
// id and whenever one of these does not hold: the caller then asks the shell, which
// knows every other case.
bool user_folder_without_shell(int folder, wchar_t *path);

// The rule for the shell-folder entry: value (its registry type type, REG_SZ or
// REG_EXPAND_SZ, unexpanded) with profile standing for %USERPROFILE%, into path
// (MAX_PATH units). True when the value is "%USERPROFILE%" alone or followed by "\"
// and text without "%" (of REG_EXPAND_SZ), or text without "%" (of either type), and the
// result is an absolute drive or UNC path that fits; false otherwise.
bool compose_shell_folder(const wchar_t *value, unsigned long type, const wchar_t *profile, wchar_t *path);
