// The Windows program as it ships: a windowed program that finds its own folder.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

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

TEST(WindowsProgram, FindsItsOwnFolder) {
  const fs::path dir = platform::executable_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(fs::exists(dir / "windows_program_test.exe")) << dir;
}

}  // namespace
}  // namespace zandolo
