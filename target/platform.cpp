// The three platform tables, and the choice of one per process.
#include "target/platform.h"

#include "target/wine/wine_unix.h"

const struct platform windows_platform = {
    "Windows",
    windows_begin_link_walk,
    windows_remove_if_link,
    windows_folder_hides_no_link,
    windows_move_and_delete,
    windows_owned_by_user_alone,
    windows_owned_by_user,
    windows_check_folder_chain,
    windows_make_owner_only_folder,
    windows_check_folder_below,
    windows_read_kept_tree,
    windows_folder_hides_no_link,
    /* sync_published_folder */ NULL,
    windows_remember_made,
    windows_mark_in_use,
    windows_begin_owner_questions,
    windows_is_users_folder,
    /* restore_kept_folder */ NULL,
};

const struct platform wine_linux_platform = {
    "Wine on Linux",
    wine_begin_link_walk,
    wine_linux_remove_if_link,
    wine_folder_holds_link,
    unix_move_and_delete,
    unix_owned_by_user_alone,
    unix_owned_by_user,
    unix_check_folder_chain,
    unix_make_owner_only_folder,
    unix_check_folder_below,
    wine_read_kept_tree,
    wine_folder_holds_link,
    wine_unix_sync_file_system,
    wine_remember_made,
    wine_mark_in_use,
    wine_begin_owner_questions,
    wine_is_users_folder,
    unix_restore_kept_folder,
};

// Links look just as they do on Linux, but no way is known to remove one alone or to
// read a Unix folder: a link keeps its tree, no folder is moved aside, and the rest is
// Windows's way (Wine's made-up access lists included).
const struct platform wine_elsewhere_platform = {
    "Wine on another host",
    wine_begin_link_walk,
    wine_elsewhere_remove_if_link,
    wine_elsewhere_folder_hides_link,
    /* move_and_delete */ NULL,
    windows_owned_by_user_alone,
    windows_owned_by_user,
    windows_check_folder_chain,
    windows_make_owner_only_folder,
    windows_check_folder_below,
    windows_read_kept_tree,
    windows_folder_hides_no_link,
    /* sync_published_folder */ NULL,
    windows_remember_made,
    windows_mark_in_use,
    windows_begin_owner_questions,
    windows_is_users_folder,
    /* restore_kept_folder */ NULL,
};

// The process's table: chosen once, since where the process runs never changes; a test
// may choose another (use_platform).
static const struct platform *volatile chosen;

const struct platform *current_platform(void)
{
    const struct platform *table = chosen;
    if (table == NULL) {
        // Every thread that asks at once finds the same answer.
        table = !running_on_wine()        ? &windows_platform
                : running_on_wine_linux() ? &wine_linux_platform
                                          : &wine_elsewhere_platform;
        chosen = table;
    }
    return table;
}

void use_platform(const struct platform *table)
{
    chosen = table;
}
