// Helpers for death tests that check the launcher's messages.
#pragma once

#include <string>

namespace testing_support {

// A gtest regex that matches text literally.
std::string Literal(const std::string& text);

// Inside a death test: the launcher's stdout messages go where the death test looks
// (stderr), both in binary mode as the launcher sets them.
void RouteStdoutToStderr();

}  // namespace testing_support
