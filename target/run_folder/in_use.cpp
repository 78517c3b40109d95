// The in-use mark on the target directory.
#include "target/run_folder/in_use.h"
#include "base/system_calls.h"

#include <windows.h>

#include <atomic>

#include "base/system_calls.h"
#include "target/deletion/link_walk.h"
#include "target/platform.h"
#include "target/run_folder/target_directory.h"
#include "target/wine/linux_calls.h"

// Windows form: a handle of the folder, inherited, that shares no deletion.
void windows_mark_in_use(struct made_folder *made)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, /* lpSecurityDescriptor */ NULL, /* bInheritHandle */ TRUE};
    // FILE_LIST_DIRECTORY: the system keeps sharing only for handles that may read,
    // write or delete.
    HANDLE mark = SYS(CreateFileW)(made->path, FILE_LIST_DIRECTORY,
                              // No FILE_SHARE_DELETE: that is the mark.
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              /* hTemplateFile */ NULL);
    if (mark == INVALID_HANDLE_VALUE) {
        return;
    }
    HANDLE previous = made->in_use_mark.exchange(mark);
    if (previous != NULL) {
        SYS(CloseHandle)(previous);
    }
}

// Wine form, the handle and beside it a lock: a Wine server keeps the handle's sharing only among its
// own processes, so a start under another Wine prefix (another server) of the same user
// would see no mark. A shared flock(2) on the folder is the kernel's: an fd that every
// process of the run inherits as Wine starts it holds it until the last of them ends,
// whatever server they belong to. It is inherited only by the child
// (inherit_in_use_lock): a Wine helper that this process starts on its own (the desktop
// window's explorer.exe, say) would hold it for the whole session.
void wine_mark_in_use(struct made_folder *made)
{
    windows_mark_in_use(made);
    if (made->in_use_locked.load()) {
        return;
    }
    char *name = wine_unix_file_name(made->path);
    if (name == NULL) {
        return;
    }
    long long fd =
        linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (fd < 0) {
        return;
    }
    if (linux_flock((int)fd, LINUX_LOCK_SH | LINUX_LOCK_NB) != 0) {
        linux_close((int)fd);
        return;
    }
    made->in_use_lock = fd;
    made->in_use_locked.store(true);
}

void inherit_in_use_lock(struct made_folder *made, bool inherited)
{
    if (made->in_use_locked.load()) {
        linux_set_fd_flags((int)made->in_use_lock, inherited ? 0 : LINUX_FD_CLOEXEC);
    }
}

void mark_target_directory_in_use(struct made_folder *made)
{
    if (!made->made.load()) {
        return;
    }
    current_platform()->mark_in_use(made);
}

void release_target_directory_mark(struct made_folder *made)
{
    HANDLE mark = made->in_use_mark.exchange(NULL);
    if (mark != NULL) {
        SYS(CloseHandle)(mark);
    }
    // Only this process's fd: the lock stays while the run's other processes hold theirs.
    if (made->in_use_locked.exchange(false)) {
        linux_close((int)made->in_use_lock);
    }
}
