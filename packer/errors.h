// The packer's two kinds of failure, which decide its exit code (every error line is one
// of them, caught once in main), and how an error line shows text that came from input.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace onefile {

// A failure of the tool or its libraries, of a file operation on something the user
// did not give (the kit, the temporary files, the output), or a launcher template this
// packer does not know: exit code 2.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bad input from the user: options, an input file that is missing, unreadable, a folder
// where a file belongs, or content that is damaged or refused: exit code 1.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// text with every byte that could change how a terminal shows the line escaped: control
// characters (C0, DEL and C1) and bytes that are not UTF-8 become \xHH (\n, \r and \t
// their C forms), so an error line holds no raw byte of an input and stays one line.
// Printable characters, also non-ASCII ones, stay as they are. A message escapes what it
// quotes of an input where it is made (Quoted), and main passes every error and warning
// line through it once more, for the paths and texts that are not quoted.
std::string Printable(std::string_view text);

// Printable(text) between double quotes, as an error line names an entry, a link target
// or a section.
std::string Quoted(const std::string& text);

}  // namespace onefile
