// The Windows program as it ships: a windowed program that finds its own folder.
#include <cstdint>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "test_support.h"

namespace zandolo {
namespace {

namespace fs = std::filesystem;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

// The GUI subsystem in the PE header is what keeps Windows from opening a console beside the
// window (a console whose closing would end the program without saving).
TEST(WindowsProgram, HeaderNamesTheGuiSubsystem) {
  const std::string exe = test::read_file(test::program_dir() / "zandolo.exe");
  ASSERT_GT(exe.size(), 0x40u);
  const std::size_t pe = little_endian(exe, 0x3c, 4);
  ASSERT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
  const std::size_t optional_header = pe + 4 + 20;
  EXPECT_EQ(little_endian(exe, optional_header, 2), 0x20bu);  // PE32+, a 64-bit program
  constexpr std::uint32_t WINDOWS_GUI = 2;
  EXPECT_EQ(little_endian(exe, optional_header + 68, 2), WINDOWS_GUI);
}

// Without symbols: 15 MB instead of 25. A stripped program has no COFF symbol table, and no
// debug sections (whose long names would live in that table's strings).
TEST(WindowsProgram, ShipsWithoutSymbols) {
  const std::string exe = test::read_file(test::program_dir() / "zandolo.exe");
  const std::size_t file_header = little_endian(exe, 0x3c, 4) + 4;
  EXPECT_EQ(little_endian(exe, file_header + 8, 4), 0u) << "PointerToSymbolTable";
  EXPECT_EQ(little_endian(exe, file_header + 12, 4), 0u) << "NumberOfSymbols";
  const std::size_t sections = little_endian(exe, file_header + 2, 2);
  const std::size_t table = file_header + 20 + little_endian(exe, file_header + 16, 2);
  for (std::size_t i = 0; i < sections; ++i) {
    const std::string name = exe.substr(table + 40 * i, 8).c_str();
    EXPECT_FALSE(name.starts_with(".debug") || name.starts_with("/")) << name;
  }
}

// The manifest as Windows reads it from the program: resource type 24 (RT_MANIFEST), id 1.
std::string manifest_of(const fs::path& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return "";
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, found))
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(WindowsProgram, ManifestDeclaresDpiLongPathsSystemsAndCommonControls) {
  const std::string manifest = manifest_of(test::program_dir() / "zandolo.exe");
  ASSERT_FALSE(manifest.empty()) << "no manifest resource";
  for (const char* entry :
       {"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">system</dpiAwareness>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "<requestedExecutionLevel level=\"asInvoker\""})
    EXPECT_NE(manifest.find(entry), std::string::npos) << entry << "\n" << manifest;
}

// What Explorer shows under Properties > Details.
TEST(WindowsProgram, VersionInformationMatchesTheWindowTitle) {
  const std::wstring exe = (test::program_dir() / "zandolo.exe").wstring();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource";
  std::string info(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  const auto value = [&](const std::wstring& key) -> std::string {
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), (L"\\StringFileInfo\\040904B0\\" + key).c_str(), &text, &length) || !text)
      return "";
    return utf8(std::wstring(static_cast<const wchar_t*>(text)));
  };
  EXPECT_EQ(value(L"ProductName"), APP_NAME);
  EXPECT_EQ(value(L"ProductVersion"), APP_VERSION);
  EXPECT_EQ(value(L"FileVersion"), APP_VERSION);
  EXPECT_EQ(value(L"OriginalFilename"), "zandolo.exe");
  EXPECT_TRUE(value(L"FileDescription").starts_with("Zandolo")) << value(L"FileDescription");
  EXPECT_TRUE(value(L"LegalCopyright").starts_with("Copyright (C) ")) << value(L"LegalCopyright");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, APP_VERSION);
}

TEST(WindowsProgram, FindsItsOwnFolder) {
  const fs::path dir = platform::executable_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(fs::exists(dir / "windows_program_test.exe")) << dir;
}

}  // namespace
}  // namespace zandolo
