// The two build settings beside the default: the console form and a program as main
// entry. Each is in the header field Windows reads and in the image descriptor's flags
// the launcher reads, and nowhere else; onefile-pack list names both.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/image_descriptor.h"
#include "packer/pe_image.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::Le;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;

namespace {

std::uint32_t DescriptorSettings(const std::string& image) {
  auto pe = onefile::ParsePeImage(image);
  if (!pe) return 0xFFFFFFFF;
  for (const onefile::PeSection& section : pe->sections) {
    if (section.name == IMAGE_DESCRIPTOR_SECTION) return Le(image, section.raw_offset + offsetof(image_descriptor, settings), 4);
  }
  return 0xFFFFFFFF;
}

// The offsets at which a and b differ.
std::vector<std::size_t> Differences(const std::string& a, const std::string& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

// image with shift bytes put between its DOS header and its PE header, every file offset
// after them moved on (shift a multiple of the file alignment): a PE header that lies
// past the first 64 KiB, as a large DOS stub puts it.
std::string WithPeHeaderFurther(std::string image, std::uint32_t shift) {
  const std::uint32_t signature = Le(image, 0x3C, 4);
  image.insert(signature, std::string(shift, '\0'));
  packer_test::PutLe(image, 0x3C, signature + shift, 4);
  const std::uint32_t at = signature + shift;
  const std::uint32_t sections = Le(image, at + 6, 2), optional_size = Le(image, at + 20, 2);
  if (Le(image, at + 12, 4) != 0) packer_test::PutLe(image, at + 12, Le(image, at + 12, 4) + shift, 4);
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t raw = at + 24 + optional_size + 40 * i + 20;
    if (Le(image, raw, 4) != 0) packer_test::PutLe(image, raw, Le(image, raw, 4) + shift, 4);
  }
  return image;
}

}  // namespace

TEST(PackerForm, HeaderSubsystemDescriptorSettingsAndListLineFollowTheSettings) {
  struct Row {
    const char* label;
    std::vector<std::string> args;  // after "build --output OUT"
    std::uint16_t subsystem;
    std::uint32_t flags;
    const char* listed;
  };
  const std::string app = TestDll("app").string(), program = TestDll("program").string();
  const Row rows[] = {
      {"default: windowed, DLL", {"--main", app}, onefile::kSubsystemWindowsGui, 0,
       "form: windowed (GUI), main entry: a DLL (run_code)\n"},
      {"console, DLL", {"--main", app, "--console"}, onefile::kSubsystemWindowsConsole, IMAGE_SETTING_CONSOLE,
       "form: console, main entry: a DLL (run_code)\n"},
      {"no error dialog", {"--main", app, "--no-error-dialog"}, onefile::kSubsystemWindowsGui, IMAGE_SETTING_NO_ERROR_DIALOG,
       "launcher: sweep=on, error dialog=off\n"},
      {"windowed, program", {"--main", program}, onefile::kSubsystemWindowsGui, IMAGE_SETTING_MAIN_IS_PROGRAM,
       "form: windowed (GUI), main entry: a program (.exe)\n"},
      {"console, program", {"--main", program, "--console"}, onefile::kSubsystemWindowsConsole,
       IMAGE_SETTING_CONSOLE | IMAGE_SETTING_MAIN_IS_PROGRAM, "form: console, main entry: a program (.exe)\n"},
      // A stored payload records no kind: its main entry's header tells it, also when
      // the payload was packed with the x86 filter; taken unchecked it counts as a DLL.
      {"stored payload, console", {"--payload", "@PAYLOAD@", "--console"}, onefile::kSubsystemWindowsConsole,
       IMAGE_SETTING_CONSOLE, "form: console, main entry: a DLL (run_code)\n"},
      {"stored payload of a program", {"--payload", "@PROGRAM_PAYLOAD@"}, onefile::kSubsystemWindowsGui,
       IMAGE_SETTING_MAIN_IS_PROGRAM, "form: windowed (GUI), main entry: a program (.exe)\n"},
      {"stored filtered payload of a program, console", {"--payload", "@FILTERED_PROGRAM_PAYLOAD@", "--console"},
       onefile::kSubsystemWindowsConsole, IMAGE_SETTING_CONSOLE | IMAGE_SETTING_MAIN_IS_PROGRAM,
       "form: console, main entry: a program (.exe)\n"},
      // Only the headers of a stored main entry are read: also where they lie far in.
      {"stored payload of a program with its PE header past 64 KiB", {"--payload", "@FAR_PROGRAM_PAYLOAD@"},
       onefile::kSubsystemWindowsGui, IMAGE_SETTING_MAIN_IS_PROGRAM, "form: windowed (GUI), main entry: a program (.exe)\n"},
      {"the same program packed from its file", {"--main", "@FAR_PROGRAM@"}, onefile::kSubsystemWindowsGui,
       IMAGE_SETTING_MAIN_IS_PROGRAM, "form: windowed (GUI), main entry: a program (.exe)\n"},
      {"stored payload of a program, unchecked", {"--payload-unchecked", "@PROGRAM_PAYLOAD@"},
       onefile::kSubsystemWindowsGui, 0, "form: windowed (GUI), main entry: a DLL (run_code)\n"},
  };
  fs::path dir = Scratch();
  fs::path payload = dir / "payload.bin";
  fs::path program_payload = dir / "program.payload";
  fs::path filtered_program_payload = dir / "filtered-program.payload";
  ASSERT_EQ(Pack({"payload", "--main", app, "--output", payload.string()}).exit_code, 0);
  ASSERT_EQ(Pack({"payload", "--main", program, "--output", program_payload.string()}).exit_code, 0);
  ASSERT_EQ(Pack({"payload", "--main", program, "--filter", "x86", "--output", filtered_program_payload.string()}).exit_code, 0);
  const fs::path far_program = dir / "far.exe", far_program_payload = dir / "far.payload";
  packer_test::WriteFile(far_program, WithPeHeaderFurther(ReadFile(program), 0x10200));
  ASSERT_GT(Le(ReadFile(far_program), 0x3C, 4), 1u << 16);
  ASSERT_EQ(Pack({"payload", "--main", far_program.string(), "--output", far_program_payload.string()}).exit_code, 0);
  const std::pair<std::string, std::string> stored[] = {{"@PAYLOAD@", payload.string()},
                                                        {"@FAR_PROGRAM@", far_program.string()},
                                                        {"@FAR_PROGRAM_PAYLOAD@", far_program_payload.string()},
                                                        {"@PROGRAM_PAYLOAD@", program_payload.string()},
                                                        {"@FILTERED_PROGRAM_PAYLOAD@", filtered_program_payload.string()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path out = dir / "out.exe";
    std::vector<std::string> args = {"build", "--output", out.string(), "--threads", "1"};
    for (std::string arg : row.args) {
      for (const auto& [placeholder, path] : stored) {
        if (arg == placeholder) arg = path;
      }
      args.push_back(arg);
    }
    packer_test::RunResult packed = Pack(args);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    std::string image = ReadFile(out);
    auto pe = onefile::ParsePeImage(image);
    ASSERT_TRUE(pe);
    EXPECT_EQ(pe->subsystem, row.subsystem);
    EXPECT_EQ(DescriptorSettings(image), row.flags);
    packer_test::RunResult listed = Pack({"list", out.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The form goes to standard error, beside the other launcher settings.
    EXPECT_NE(listed.err.find(row.listed), std::string::npos) << listed.err;
  }
}

TEST(PackerForm, ConsoleFormDiffersFromTheDefaultOnlyInSubsystemChecksumAndFlags) {
  fs::path dir = Scratch();
  const std::string app = TestDll("app").string();
  // The same output name (it is in the version resource), so that only the form differs.
  ASSERT_EQ(Pack({"build", "--main", app, "--output", (dir / "cui" / "app.exe").string(), "--console", "--threads", "1"})
                .exit_code, 0);
  ASSERT_EQ(Pack({"build", "--main", app, "--output", (dir / "gui" / "app.exe").string(), "--threads", "1"}).exit_code, 0);
  std::string gui = ReadFile(dir / "gui" / "app.exe"), cui = ReadFile(dir / "cui" / "app.exe");
  ASSERT_EQ(gui.size(), cui.size());
  std::size_t pe = Le(gui, 0x3C, 4), optional = pe + 24;
  auto image = onefile::ParsePeImage(gui);
  ASSERT_TRUE(image);
  std::size_t flags_at = 0;
  for (const onefile::PeSection& section : image->sections) {
    if (section.name == IMAGE_DESCRIPTOR_SECTION) flags_at = section.raw_offset + offsetof(image_descriptor, settings);
  }
  std::vector<std::size_t> differences = Differences(gui, cui);
  EXPECT_FALSE(differences.empty());
  for (std::size_t at : differences) {
    SCOPED_TRACE(at);
    // The checksum (4 bytes at 64), the subsystem (2 bytes at 68) and the descriptor's flags.
    bool allowed = (at >= optional + 64 && at < optional + 70) || (at >= flags_at && at < flags_at + 4);
    EXPECT_TRUE(allowed) << "byte " << at << " differs";
  }
}
