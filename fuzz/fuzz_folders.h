// The program folder and data folder the fuzz targets read from: fresh temporary folders set
// up once per process, and the fuzz input written whole into a file there. One thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "config/config.h"

namespace zandolo::fuzz {

// configure()s APP and DATA inside a new folder under the temporary folder (TMPDIR), which
// is removed with everything in it when the process exits normally.
class Folders {
 public:
  Folders() {
    std::string pattern = (fs::temp_directory_path() / "zandolo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    configure(root_ / "app", root_ / "data");
    fs::create_directories(OBJ_DIR);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

 private:
  fs::path root_;
};

inline void write_input(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("can't write " + p.string());
}

}  // namespace zandolo::fuzz
