// Every system call the launcher makes, one row each: base/system_calls.h generates from
// this list each row's type, its id, its place in the table and the call SYS(name).
//
//   IMPORTED(name)                  imported; the loader resolves it
//   LOOKED_UP(module, name, type)   looked up in module at its first use, once
//
// Calls that reach outside the process's own memory are rows: files, folders, processes,
// threads, security, the environment, the clocks, modules, windows, the runtime's exit
// and the allocations tests make fail. Not rows: GetLastError and SetLastError, locks,
// condition variables, one-time initialisation, interlocked operations, pseudo handles
// (GetCurrentProcess) and the security descriptors' in-memory accessors (GetAce,
// EqualSid, CopySid and the like), which only read memory the launcher holds.
//
// Adding a call: one row here, in its module's group; then call it as SYS(name)(...).
#pragma once

#ifdef _WIN32
// wine_get_host_version, wine_get_version and wine_get_unix_file_name, which no header
// declares.
typedef void(CDECL *wine_get_host_version_type)(const char **system_name, const char **release);
typedef const char *(CDECL *wine_get_version_type)(void);
typedef char *(CDECL *wine_get_unix_file_name_type)(LPCWSTR path);
#endif

// The rows the payload code uses. A host build of that code (the fuzz targets) has these
// rows alone, each the host's stand-in of the same name.
#define HOST_SYSTEM_CALLS(IMPORTED)                                                                                    \
    IMPORTED(CloseHandle)                                                                                              \
    IMPORTED(CreateDirectoryW)                                                                                         \
    IMPORTED(CreateFileW)                                                                                              \
    IMPORTED(SetFilePointerEx)                                                                                         \
    IMPORTED(Sleep)                                                                                                    \
    IMPORTED(WriteFile)                                                                                                \
    IMPORTED(_wcsdup)                                                                                                  \
    IMPORTED(exit)                                                                                                     \
    IMPORTED(malloc)

#define SYSTEM_CALLS(IMPORTED, LOOKED_UP)                                                                              \
    HOST_SYSTEM_CALLS(IMPORTED)                                                                                        \
    /* kernel32: files and folders */                                                                                  \
    IMPORTED(CopyFileW)                                                                                                \
    IMPORTED(CreateHardLinkW)                                                                                          \
    IMPORTED(DeleteFileW)                                                                                              \
    IMPORTED(FindClose)                                                                                                \
    IMPORTED(FindFirstFileExW)                                                                                         \
    IMPORTED(FindNextFileW)                                                                                            \
    IMPORTED(FlushFileBuffers)                                                                                         \
    IMPORTED(GetFileAttributesW)                                                                                       \
    IMPORTED(GetFileInformationByHandle)                                                                               \
    IMPORTED(GetFullPathNameW)                                                                                         \
    IMPORTED(GetShortPathNameW)                                                                                        \
    IMPORTED(GetTempPathW)                                                                                             \
    IMPORTED(MoveFileExW)                                                                                              \
    IMPORTED(RemoveDirectoryW)                                                                                         \
    IMPORTED(SetFileAttributesW)                                                                                       \
    IMPORTED(SetFileInformationByHandle)                                                                               \
    LOOKED_UP(IN_KERNEL, GetFinalPathNameByHandleW, decltype(&::GetFinalPathNameByHandleW))                           \
    /* kernel32: processes, threads, handles */                                                                        \
    IMPORTED(CreateProcessW)                                                                                           \
    IMPORTED(CreateThread)                                                                                             \
    IMPORTED(DuplicateHandle)                                                                                          \
    IMPORTED(GetCurrentProcessId)                                                                                      \
    IMPORTED(GetExitCodeProcess)                                                                                       \
    IMPORTED(GetProcessTimes)                                                                                          \
    IMPORTED(K32GetModuleFileNameExW)                                                                                  \
    IMPORTED(OpenProcess)                                                                                              \
    IMPORTED(ResumeThread)                                                                                             \
    IMPORTED(TerminateProcess)                                                                                         \
    IMPORTED(WaitForSingleObject)                                                                                      \
    /* kernel32: the console, the environment, the command line, the clocks */                                         \
    IMPORTED(GetCommandLineW)                                                                                          \
    IMPORTED(GetConsoleWindow)                                                                                         \
    IMPORTED(GetEnvironmentVariableW)                                                                                  \
    IMPORTED(GetStdHandle)                                                                                             \
    IMPORTED(GetSystemTimeAsFileTime)                                                                                  \
    IMPORTED(GetTickCount64)                                                                                           \
    IMPORTED(QueryPerformanceCounter)                                                                                  \
    IMPORTED(SetConsoleCtrlHandler)                                                                                    \
    IMPORTED(SetEnvironmentVariableW)                                                                                  \
    IMPORTED(SetProcessShutdownParameters)                                                                             \
    /* kernel32: modules, errors, memory the system hands out */                                                       \
    IMPORTED(AddDllDirectory)                                                                                          \
    IMPORTED(FormatMessageA)                                                                                           \
    IMPORTED(GetModuleFileNameW)                                                                                       \
    IMPORTED(GetModuleHandleA)                                                                                         \
    IMPORTED(GetModuleHandleW)                                                                                         \
    IMPORTED(GetProcAddress)                                                                                           \
    IMPORTED(HeapFree)                                                                                                 \
    IMPORTED(IsProcessorFeaturePresent)                                                                                \
    IMPORTED(LoadLibraryExW)                                                                                           \
    IMPORTED(LocalFree)                                                                                                \
    IMPORTED(SetDllDirectoryW)                                                                                         \
    IMPORTED(UnhandledExceptionFilter)                                                                                 \
    LOOKED_UP(IN_KERNEL, wine_get_unix_file_name, wine_get_unix_file_name_type)                                        \
    /* advapi32: tokens, security, the registry */                                                                     \
    IMPORTED(ConvertSidToStringSidW)                                                                                   \
    IMPORTED(ConvertStringSecurityDescriptorToSecurityDescriptorW)                                                     \
    IMPORTED(GetNamedSecurityInfoW)                                                                                    \
    IMPORTED(GetSecurityInfo)                                                                                          \
    IMPORTED(GetTokenInformation)                                                                                      \
    IMPORTED(OpenProcessToken)                                                                                         \
    IMPORTED(RegGetValueW)                                                                                             \
    IMPORTED(SetSecurityInfo)                                                                                          \
    /* ntdll: Wine's own */                                                                                            \
    LOOKED_UP(IN_NTDLL, wine_get_host_version, wine_get_host_version_type)                                             \
    LOOKED_UP(IN_NTDLL, wine_get_version, wine_get_version_type)                                                       \
    /* shell32 */                                                                                                      \
    LOOKED_UP(IN_SHELL, CommandLineToArgvW, decltype(&::CommandLineToArgvW))                                           \
    LOOKED_UP(IN_SHELL, SHFileOperationW, decltype(&::SHFileOperationW))                                               \
    LOOKED_UP(IN_SHELL, SHGetFolderPathW, decltype(&::SHGetFolderPathW))                                               \
    /* userenv */                                                                                                      \
    LOOKED_UP(IN_USERENV, GetUserProfileDirectoryW, decltype(&::GetUserProfileDirectoryW))                             \
    /* user32 */                                                                                                       \
    LOOKED_UP(IN_USER, CreateWindowExW, decltype(&::CreateWindowExW))                                                  \
    LOOKED_UP(IN_USER, DefWindowProcW, decltype(&::DefWindowProcW))                                                    \
    LOOKED_UP(IN_USER, DestroyWindow, decltype(&::DestroyWindow))                                                      \
    LOOKED_UP(IN_USER, DispatchMessageW, decltype(&::DispatchMessageW))                                                \
    LOOKED_UP(IN_USER, EnumWindows, decltype(&::EnumWindows))                                                          \
    LOOKED_UP(IN_USER, GetCursorPos, decltype(&::GetCursorPos))                                                        \
    LOOKED_UP(IN_USER, GetMessageW, decltype(&::GetMessageW))                                                          \
    LOOKED_UP(IN_USER, GetMonitorInfoW, decltype(&::GetMonitorInfoW))                                                  \
    LOOKED_UP(IN_USER, GetWindowThreadProcessId, decltype(&::GetWindowThreadProcessId))                                \
    LOOKED_UP(IN_USER, IsWindowVisible, decltype(&::IsWindowVisible))                                                  \
    LOOKED_UP(IN_USER, MessageBoxW, decltype(&::MessageBoxW))                                                          \
    LOOKED_UP(IN_USER, MonitorFromPoint, decltype(&::MonitorFromPoint))                                                \
    LOOKED_UP(IN_USER, PostQuitMessage, decltype(&::PostQuitMessage))                                                  \
    LOOKED_UP(IN_USER, RegisterClassExW, decltype(&::RegisterClassExW))                                                \
    LOOKED_UP(IN_USER, SetTimer, decltype(&::SetTimer))                                                                \
    LOOKED_UP(IN_USER, ShowWindow, decltype(&::ShowWindow))                                                            \
    LOOKED_UP(IN_USER, ShutdownBlockReasonCreate, decltype(&::ShutdownBlockReasonCreate))                              \
    LOOKED_UP(IN_USER, ShutdownBlockReasonDestroy, decltype(&::ShutdownBlockReasonDestroy))                            \
    LOOKED_UP(IN_USER, UpdateLayeredWindow, decltype(&::UpdateLayeredWindow))                                          \
    /* gdi32 */                                                                                                        \
    LOOKED_UP(IN_GDI, CreateCompatibleDC, decltype(&::CreateCompatibleDC))                                             \
    LOOKED_UP(IN_GDI, CreateDIBSection, decltype(&::CreateDIBSection))                                                 \
    LOOKED_UP(IN_GDI, DeleteDC, decltype(&::DeleteDC))                                                                 \
    LOOKED_UP(IN_GDI, DeleteObject, decltype(&::DeleteObject))                                                         \
    LOOKED_UP(IN_GDI, SelectObject, decltype(&::SelectObject))
