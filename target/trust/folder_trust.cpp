// The folder trust rule's parts common to both forms, and the choice of the form.
#include "target/trust/folder_trust.h"

#include <string.h>
#include <wchar.h>

#include "base/system_calls.h"
#include "target/platform.h"
#include "target/deletion/link_walk.h"
#include "target/wine/linux_calls.h"

size_t folder_root_length(const wchar_t *folder)
{
    // "\\?\X:\": the long-path form of a drive's root.
    if (wcsncmp(folder, L"\\\\?\\", 4) == 0 && folder_root_length(folder + 4) == 3) {
        return 7;
    }
    if (((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) &&
        folder[1] == L':' && folder[2] == L'\\') {
        return 3;
    }
    if (folder[0] != L'\\' || folder[1] != L'\\' || folder[2] == L'?' || folder[2] == L'.') {
        return 0;
    }
    // "\\server\share\": the share is the root a UNC path's levels hang from.
    const wchar_t *server_end = wcschr(folder + 2, L'\\');
    if (server_end == NULL || server_end == folder + 2) {
        return 0;
    }
    const wchar_t *share_end = wcschr(server_end + 1, L'\\');
    if (share_end == NULL || share_end == server_end + 1) {
        return 0;
    }
    return (size_t)(share_end - folder) + 1;
}

bool level_may_follow(enum level_verdict previous, enum level_verdict verdict)
{
    if (verdict == LEVEL_REFUSED) {
        return false;
    }
    // In a folder where others may add entries, theirs are theirs: the next level must be
    // one nobody else can change, so that it is not one of theirs.
    return previous != LEVEL_SHARED_CREATE_ONLY || verdict == LEVEL_CLOSED;
}

enum level_verdict unix_level_verdict(unsigned owner, unsigned group, unsigned mode, unsigned user,
                                      bool (*group_is_private)(unsigned group, unsigned user))
{
    if ((mode & LINUX_S_IFMT) != LINUX_S_IFDIR || (owner != user && owner != 0)) {
        return LEVEL_REFUSED;
    }
    // Where everybody may write, the group's members are asked about no further.
    bool shared = (mode & LINUX_S_IWOTH) != 0 || ((mode & LINUX_S_IWGRP) != 0 && !group_is_private(group, user));
    if (!shared) {
        return LEVEL_CLOSED;
    }
    // The sticky bit: an entry is removed or renamed only by its owner or the folder's.
    return (mode & LINUX_S_ISVTX) != 0 ? LEVEL_SHARED_CREATE_ONLY : LEVEL_REFUSED;
}

// The field'th ':'-separated field of line [line, end) into [*start, *stop); false when
// the line has fewer.
static bool line_field(const char *line, const char *end, int field, const char **start, const char **stop)
{
    const char *p = line;
    for (int i = 0; i < field; i++) {
        p = (const char *)memchr(p, ':', (size_t)(end - p));
        if (p == NULL) {
            return false;
        }
        p++;
    }
    const char *q = (const char *)memchr(p, ':', (size_t)(end - p));
    *start = p;
    *stop = q != NULL ? q : end;
    return true;
}

// A decimal field as a number; false for anything else.
static bool field_number(const char *start, const char *stop, unsigned *value)
{
    if (start == stop || stop - start > 10) {
        return false;
    }
    unsigned long long n = 0;
    for (const char *p = start; p < stop; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        n = n * 10 + (unsigned)(*p - '0');
    }
    if (n > 0xFFFFFFFFull) {
        return false;
    }
    *value = (unsigned)n;
    return true;
}

bool group_text_private(const char *passwd, const char *group_file, unsigned group, unsigned user)
{
    // The user's account name and primary group; every other account of that group.
    const char *name = NULL;
    size_t name_length = 0;
    bool user_in_group = false;
    for (const char *line = passwd; *line != '\0';) {
        const char *end = strchr(line, '\n');
        if (end == NULL) {
            end = line + strlen(line);
        }
        // A compat line ("+", "-") brings in accounts from elsewhere, unseen here.
        if (*line == '+' || *line == '-') {
            return false;
        }
        const char *start, *stop, *name_stop, *gid_start, *gid_stop;
        unsigned uid = 0, gid = 0;
        if (line_field(line, end, 0, &start, &name_stop) && line_field(line, end, 2, &start, &stop) &&
            field_number(start, stop, &uid) && line_field(line, end, 3, &gid_start, &gid_stop) &&
            field_number(gid_start, gid_stop, &gid)) {
            if (uid == user && name == NULL) {
                name = line;
                name_length = (size_t)(name_stop - line);
                user_in_group = gid == group;
            } else if (uid != user && gid == group) {
                return false;
            }
        }
        line = *end == '\n' ? end + 1 : end;
    }
    if (name == NULL) {
        return false;
    }
    bool listed = false;
    for (const char *line = group_file; *line != '\0';) {
        const char *end = strchr(line, '\n');
        if (end == NULL) {
            end = line + strlen(line);
        }
        if (*line == '+' || *line == '-') {
            return false;
        }
        const char *start, *stop;
        unsigned gid = 0;
        if (line_field(line, end, 2, &start, &stop) && field_number(start, stop, &gid) && gid == group) {
            listed = true;
            line_field(line, end, 3, &start, &stop);
            // Every member listed must be the user.
            for (const char *member = start; member < stop;) {
                const char *comma = (const char *)memchr(member, ',', (size_t)(stop - member));
                const char *member_end = comma != NULL ? comma : stop;
                if (member_end > member) {
                    if ((size_t)(member_end - member) != name_length || memcmp(member, name, name_length) != 0) {
                        return false;
                    }
                    user_in_group = true;
                }
                member = member_end + 1;
            }
        }
        line = *end == '\n' ? end + 1 : end;
    }
    return listed && user_in_group;
}

bool check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error)
{
    release_folder_chain(chain);
    return current_platform()->check_folder_chain(folder, may_create, chain, error);
}

bool make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error)
{
    return current_platform()->make_owner_only_folder(chain, folder, error);
}

bool check_folder_below(struct folder_chain *chain, const wchar_t *folder)
{
    return current_platform()->check_folder_below(chain, folder);
}

void release_folder_chain(struct folder_chain *chain)
{
    for (int i = 0; i < chain->count; i++) {
        SYS(CloseHandle)(chain->levels[i]);
    }
    chain->count = 0;
    if (chain->deepest_fd >= 0) {
        linux_close((int)chain->deepest_fd);
        chain->deepest_fd = -1;
    }
}
