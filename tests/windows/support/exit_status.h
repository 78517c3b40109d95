// Exit statuses the tests expect of the launcher.
#pragma once

#include <windows.h>

namespace testing_support {

// Abnormal termination where the system offers fast fail (STATUS_STACK_BUFFER_OVERRUN):
// every bound that would overflow, and the failures the launcher does not report.
constexpr DWORD kAbnormalStatus = 0xC0000409;

}  // namespace testing_support
