// The packer's two kinds of failure, which decide its exit code: every error line is
// one of them, caught once in main.
#pragma once

#include <stdexcept>

namespace onefile {

// A failure of the tool or its libraries (exit code 2), as opposed to bad input.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bad input from the user (exit code 1).
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace onefile
