// Clean-up and the console control handler.
#include "launcher/cleanup.h"

#include <shellapi.h>

#include "launcher/child.h"
#include "launcher/shared.h"
#include "payload/reader.h"

// One path, its NUL and the list's closing NUL.
#define DELETION_LIST_CAPACITY (WIDE_PATH_CAPACITY + 1)

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI; no FOF_ALLOWUNDO, so nothing goes to
// the recycle bin.
#define DELETION_FLAGS 0x0414

static void end_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL) {
        if (WaitForSingleObject(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0) {
            TerminateProcess(child_process, 0);
        }
    }
    ReleaseSRWLockExclusive(&child_process_lock);
}

// Deletes the tree below the target directory through the shell, links included as the
// shell sees them.
static void delete_target_directory(void)
{
    // A buffer of its own: whatever follows the target directory's terminator must never
    // become a second path of the list.
    wchar_t deletion_list[DELETION_LIST_CAPACITY];
    size_t length = wcsnlen(target_directory, WIDE_PATH_CAPACITY - 1);
    wmemcpy(deletion_list, target_directory, length);
    deletion_list[length] = L'\0';
    deletion_list[length + 1] = L'\0';

    SHFILEOPSTRUCTW request = {};
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = deletion_list;
    request.pTo = L"";
    request.fFlags = DELETION_FLAGS;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
}

static bool target_directory_exists(void)
{
    DWORD attributes = GetFileAttributesW(target_directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void cleanup_and_release(void)
{
    end_child();
    if (!extraction_started.load()) {
        return;
    }
    delete_target_directory();
    for (int attempt = 0; attempt < CLEANUP_RETRIES; attempt++) {
        if (!target_directory_exists()) {
            return;
        }
        Sleep(CLEANUP_RETRY_PAUSE_MS);
        delete_target_directory();
    }
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_and_release();
        break;
    default:
        break;
    }
    return FALSE;
}
