// Host compilation of the launcher's payload code: the few Win32 types, constants and
// calls that payload/ and base/ use, so that a fuzz target can run them on Linux. A test
// seam only; the launcher itself is never built against this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef uint32_t DWORD;
typedef long LONG;
typedef void *HANDLE;
typedef const wchar_t *LPCWSTR;
typedef void *LPSECURITY_ATTRIBUTES;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef void *LPOVERLAPPED;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_ALWAYS 2u
#define ERROR_SUCCESS 0u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_DISK_FULL 112u
#define FILE_BEGIN 0u

typedef long long LONGLONG;
typedef union {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                   DWORD flags, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError(void);
void SetLastError(DWORD error);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *new_position, DWORD method);
void Sleep(DWORD milliseconds);
