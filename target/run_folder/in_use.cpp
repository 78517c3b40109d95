// The in-use mark on the target directory.
#include "target/run_folder/in_use.h"

#include <windows.h>

#include <atomic>

#include "target/run_folder/target_directory.h"

void mark_target_directory_in_use(struct made_folder *made)
{
    if (!made->made.load()) {
        return;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, /* lpSecurityDescriptor */ NULL, /* bInheritHandle */ TRUE};
    // FILE_LIST_DIRECTORY: the system keeps sharing only for handles that may read,
    // write or delete.
    HANDLE mark = CreateFileW(made->path, FILE_LIST_DIRECTORY,
                              // No FILE_SHARE_DELETE: that is the mark.
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              /* hTemplateFile */ NULL);
    if (mark == INVALID_HANDLE_VALUE) {
        return;
    }
    HANDLE previous = made->in_use_mark.exchange(mark);
    if (previous != NULL) {
        CloseHandle(previous);
    }
}

void release_target_directory_mark(struct made_folder *made)
{
    HANDLE mark = made->in_use_mark.exchange(NULL);
    if (mark != NULL) {
        CloseHandle(mark);
    }
}
