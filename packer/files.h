// The packer's files: paths made from text, and whole files read once.
#pragma once

#include <filesystem>
#include <string>

namespace onefile {

// The path that UTF-8 text names (an option, an environment value). API oddity: on
// Windows std::filesystem reads narrow text byte by byte in the runtime's "C" locale, so
// "Ärger.txt" would name another file; every path made from text goes through here.
// (Narrow text made from a path, path.string(), is UTF-8 there already.)
inline std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::u8path(text); }

// Who gave the packer a file, which decides the exit code when it cannot be read: the
// user's inputs are bad input (InputError, exit code 1), the kit's files and the
// packer's own a failure of the system (ToolError, exit code 2).
enum class FileOrigin { kUserInput, kKit };

// InputError or ToolError as for origin, naming path, when path is missing or not a
// regular file (a folder, a device).
void RequireRegularFile(const std::filesystem::path& path, FileOrigin origin);

// The whole file at path. The error for origin, naming path, when it is missing, not a
// regular file (a folder, a device), or cannot be read to its end; what is read is
// bounded by the file's size as it was opened.
std::string ReadWholeFile(const std::filesystem::path& path, FileOrigin origin);

}  // namespace onefile
