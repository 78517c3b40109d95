// Whether the Windows form of the folder rule can accept the levels above the tests'
// scratch folders at all, as Wine shows them.
//
// Wine oddity: its access lists are made up from the Unix mode and carry no sticky bit,
// so a checkout below a sticky, world-writable folder (/tmp, /var/tmp) shows that level
// as one everybody may change. The Windows form rightly refuses it, and every test that
// runs the Windows form on real folders there would see its run refused before it
// starts. Such a test skips with this reason; the Windows form's judgement of crafted
// access lists (sticky-like create-only ones included) is shown through the system-call
// seam whatever the checkout's place.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "process_runner.h"
#include "target/platform.h"
#include "target/trust/folder_trust.h"

namespace testing_support {

inline bool WindowsFormAcceptsTheScratchLevels() {
  static const bool accepted = [] {
    std::wstring root = ExecutableDirectory();
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    bool checked = windows_platform.check_folder_chain(root.c_str(), /* may_create */ false, &chain, &error);
    release_folder_chain(&chain);
    return checked;
  }();
  return accepted;
}

}  // namespace testing_support

// Skips the current test when table is the Windows form and the checkout's levels are
// ones Wine shows to it as changeable by everybody.
#define SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(table)                                            \
  do {                                                                                                     \
    if ((table) == &windows_platform && !testing_support::WindowsFormAcceptsTheScratchLevels())            \
      GTEST_SKIP() << "the checkout lies below a folder Wine shows as changeable by everybody (a sticky "  \
                      "/tmp: Wine's access lists carry no sticky bit), which the Windows form refuses";    \
  } while (0)
