// The smallest application a launcher can carry: its run_code returns at once.
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_entry_path)
{
    (void)argc;
    (void)argv;
    (void)main_entry_path;
    return 0;
}
