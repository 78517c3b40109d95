// Entry point of the Windows GUI launcher.
#include <windows.h>

#include "launcher/run_sequence.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    return run_launcher();
}
