// A fatal error of a windowed launcher that nobody would see: started from Explorer, its
// standard error leads nowhere, so the line the failure path wrote is shown in a message
// box as well. Never in the console form, never with --no-error-dialog, and never where
// standard error leads somewhere (the tests' launchers always have one).
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/capacities.h"
#include "base/run_status.h"
#include "launcher/run.h"

// The box's text: the line, and a list of DLL names.
#define DIALOG_TEXT_CAPACITY (WIDE_PATH_CAPACITY + 2048)

// The box, composed while the failure's run still holds the main entry and shown after
// the clean-up.
struct failure_dialog {
    bool wanted;
    wchar_t text[DIALOG_TEXT_CAPACITY];
};

// Decides whether the failure just reported is shown, and if so composes the box's text:
// the reported line and, for a main entry that would not load, the DLLs it imports that
// are neither beside it nor in the system folder, into *dialog. Call it after the
// report, while the run's folder still holds the main entry.
void prepare_failure_dialog(const struct launcher_run *run, struct run_status status, struct failure_dialog *dialog);

// Shows the box prepare_failure_dialog composed in dialog, if any, and returns when the
// user closes it.
void show_failure_dialog(const struct failure_dialog *dialog);
