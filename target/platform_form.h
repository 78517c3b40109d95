// Which form of a behaviour that differs between Windows and Wine runs: each such
// behaviour has both, side by side, chosen once per process; tests choose either to run
// both under Wine.
#pragma once

// PLATFORM_FORM_AUTOMATIC takes the Wine form under Wine on a Linux host and the Windows
// form elsewhere.
enum platform_form { PLATFORM_FORM_AUTOMATIC, PLATFORM_FORM_WINDOWS, PLATFORM_FORM_WINE };
