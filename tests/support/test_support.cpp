/*
 * Backs the shared test helpers: temporary folders with random names that are emptied and removed
 * on destruction, a size-limited tmpfs for full or read-only disk tests where mounting succeeds,
 * environment variables through the Win32 wide calls or setenv and getenv, whole-file binary reads
 * and writes, and folder paths fixed by the build. On Windows, standard output is switched to
 * binary mode during static initialization.
 */
#include "test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/mount.h>

#include <cstdlib>
#endif

#include "platform/path_text.h"

namespace zandolo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 random names are tried; create_directory returns false on a taken name and throws on
  // other errors.
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("zandolo-test-" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

SmallDisk::SmallDisk(const fs::path& dir, [[maybe_unused]] std::size_t bytes, [[maybe_unused]] bool read_only)
    : dir_(dir) {
  fs::create_directories(dir);
#ifndef _WIN32
  const std::string options = "size=" + std::to_string(bytes);
  // mounted_ is true only when the mount returns 0; on Windows nothing is mounted and it stays
  // false.
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
#endif
}

SmallDisk::~SmallDisk() {
#ifndef _WIN32
  // MNT_DETACH unmounts even while files under dir_ are still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restoring owner permissions on the folder first lets removal go on after a test made it
  // read-only; errors go to ec and are ignored.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

#ifdef _WIN32
namespace {

// CTest splits the test listing (--gtest_list_tests) at "\n"; the C runtime's text mode would
// end every line with "\r\n" and put the "\r" into the test names.
const bool binary_output = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  return true;
}();

std::wstring wide(const std::string& utf8) {
  std::u8string u(utf8.begin(), utf8.end());
  return fs::path(u).wstring();
}

}  // namespace

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // A null value deletes the variable, and a failed delete is not treated as an error.
  if (!SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr) && value)
    throw std::runtime_error("cannot set " + name);
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring n = wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  // 0 means either an absent variable or an empty value; the last error, cleared beforehand, tells
  // them apart.
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(size, L'\0');
  // The second call returns the length without the terminator, which resize drops.
  v.resize(GetEnvironmentVariableW(n.c_str(), v.data(), size));
  const std::u8string u = fs::path(v).u8string();
  return std::string(u.begin(), u.end());
}
#else
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if ((value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) != 0)
    throw std::runtime_error("cannot set " + name);
}

std::optional<std::string> get_env(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}
#endif

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + utf8(p));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + utf8(p));
}

fs::path data_dir() { return TEST_DATA_DIR; }
fs::path out_dir() { return TEST_OUT_DIR; }
fs::path program_dir() { return PROGRAM_DIR; }

}  // namespace zandolo::test
