// Helpers shared by the test programs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zandolo::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A small disk of its own (a tmpfs of `bytes`) mounted on the folder `dir`, which it makes, for
// a test of a full or a read-only disk; unmounted at the end. Linux only, and only where the
// test may mount (as root): mounted() says whether it is there.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, std::size_t bytes, bool read_only = false);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Sets (a value, UTF-8) or removes (nullopt) an environment variable of this process; on
// Windows in the process environment itself, where an empty value stays set.
void set_env(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> get_env(const std::string& name);

// Where the test programs find fixtures and leave pictures for a look.
std::filesystem::path data_dir();     // build/testdata
std::filesystem::path out_dir();      // build/looks
std::filesystem::path program_dir();  // build/program

}  // namespace zandolo::test
