// The packer's two kinds of failure, which decide its exit code (every error line is one
// of them, caught once in main), and how an error line shows text that came from input.
#pragma once

#include <stdexcept>
#include <string>

namespace onefile {

// A failure of the tool or its libraries (exit code 2), as opposed to bad input.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bad input from the user (exit code 1).
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// text between double quotes, as an error line names an entry or a link target.
std::string Quoted(const std::string& text);

}  // namespace onefile
