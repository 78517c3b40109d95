#include "launcher_state.h"

#include <cwchar>

#include "gtest/gtest.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/run_folder/target_directory.h"
#include "test_payload.h"

namespace testing_support {

void ResetLauncherState() {
  created_directory_count = 0;
  main_entry_path[0] = L'\0';
  target_directory_created = false;
  made_directory[0] = L'\0';
}

void MarkFolderMade(const std::wstring& folder) {
  ASSERT_LT(folder.size(), static_cast<std::size_t>(WIDE_PATH_CAPACITY));
  wcscpy(made_directory, folder.c_str());
  target_directory_created = true;
}

void Extract(const std::wstring& folder, const std::vector<onefile::Entry>& entries) {
  SetTestPayload(MakeTestPayload(entries));
  open_payload();
  extract_payload(folder.c_str());
  close_payload();
}

}  // namespace testing_support
