// A junction where Wine can make none, through the system-call seam.
//
// Windows lists a junction as a reparse point, and RemoveDirectoryW removes the junction
// alone, whatever it leads to. Wine shows a Unix link instead, so a folder named
// "junction" stands in for it: the walk's folder listings (FindFirstFileExW,
// FindNextFileW) mark it as a reparse point, and its removal moves the stand-in away
// whole, to a target of the test's choosing, as the junction's target would stay.
#pragma once

#include <windows.h>

#include <string>

#include "system_call_hook.h"

namespace testing_support {

struct JunctionStandIn {
  using FindFirstFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
  using FindNextFunction = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
  using RemoveDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);

  FindFirstFunction real_find_first = nullptr;
  FindNextFunction real_find_next = nullptr;
  RemoveDirectoryFunction real_remove_directory = nullptr;
  // Where a removed stand-in goes; the removals counted since Show.
  std::wstring target;
  int removed = 0;

  static JunctionStandIn& Current() {
    static JunctionStandIn stand_in;
    return stand_in;
  }

  // From now on every folder named "junction" is a junction whose removal moves it to
  // moved_to.
  static void Show(const std::wstring& moved_to) {
    JunctionStandIn& s = Current();
    s.target = moved_to;
    s.removed = 0;
    if (s.real_find_first == nullptr) {
      s.real_find_first = HookSystemCallAs("FindFirstFileExW", &FindFirst);
      s.real_find_next = HookSystemCallAs("FindNextFileW", &FindNext);
      s.real_remove_directory = HookSystemCallAs("RemoveDirectoryW", &Remove);
    }
  }

  // Puts the system's own functions back.
  static void Forget() {
    JunctionStandIn& s = Current();
    if (s.real_find_first == nullptr) return;
    HookSystemCall("FindFirstFileExW", nullptr);
    HookSystemCall("FindNextFileW", nullptr);
    HookSystemCall("RemoveDirectoryW", nullptr);
    s.real_find_first = nullptr;
    s.real_find_next = nullptr;
    s.real_remove_directory = nullptr;
  }

 private:
  static void Mark(LPWIN32_FIND_DATAW data) {
    if (std::wstring(data->cFileName) == L"junction") data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  static HANDLE WINAPI FindFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                                 LPVOID filter, DWORD flags) {
    HANDLE find = Current().real_find_first(pattern, level, data, search, filter, flags);
    if (find != INVALID_HANDLE_VALUE) Mark(static_cast<LPWIN32_FIND_DATAW>(data));
    return find;
  }
  static BOOL WINAPI FindNext(HANDLE find, LPWIN32_FIND_DATAW data) {
    BOOL found = Current().real_find_next(find, data);
    if (found) Mark(data);
    return found;
  }
  static BOOL WINAPI Remove(LPCWSTR path) {
    std::wstring name(path);
    if (name.size() > 9 && name.compare(name.size() - 9, 9, L"\\junction") == 0) {
      ++Current().removed;
      return MoveFileExW(path, Current().target.c_str(), 0);
    }
    return Current().real_remove_directory(path);
  }
};

}  // namespace testing_support
