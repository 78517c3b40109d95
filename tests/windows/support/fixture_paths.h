// Where the tests find their launchers and fixtures, and fresh scratch folders.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// The launcher built around the payload of that name (tests/windows/launchers_*.cmake).
std::wstring LauncherPath(const std::wstring& name);

// The stored payload that the launcher of that name embeds, as the forge wrote it.
std::wstring PayloadPath(const std::wstring& name);

// The bytes of the launcher of that name with byte frame_offset of its payload's frame
// (counted from the first byte after the payload header) inverted; empty, with the test
// failed, when the payload cannot be found in the launcher.
std::string LauncherWithFrameByteInverted(const std::wstring& name, std::size_t frame_offset);

// The length of the frame that the launcher of that name embeds (its payload less header
// and trailer).
std::size_t FrameLength(const std::wstring& name);

// A file built beside the test executables (probe.dll, winrun.exe, ...).
std::wstring FixturePath(const std::wstring& name);

// A fresh, empty folder for the running test, below the build tree; what an earlier
// run left there is removed first.
std::wstring ScratchDirectory();

// Deletes a folder tree; true when it is gone afterwards.
bool RemoveTree(const std::wstring& path);

// Names of the entries directly in folder ("." and ".." left out), sorted.
std::wstring ListDirectory(const std::wstring& folder);

// True when path names an existing file or folder.
bool PathExists(const std::wstring& path);

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// Creates or replaces path with text; fails the calling test when it cannot.
void WriteWholeFile(const std::wstring& path, const std::string& text);

}  // namespace testing_support
