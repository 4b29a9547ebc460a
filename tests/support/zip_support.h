// Opening ZIP archives in tests by path. libzip's zip_open takes a narrow path, which Windows
// reads in its ANSI code page; the wide Win32 source takes any path.
#pragma once

#include <filesystem>
#include <stdexcept>

#include <zip.h>

namespace zandolo::test {

// Opens the archive at `p` with zip_open's `flags` (ZIP_RDONLY, ZIP_CREATE | ZIP_TRUNCATE, ...).
// Throws std::runtime_error with libzip's text.
inline zip_t* open_zip(const std::filesystem::path& p, int flags) {
  zip_error_t error;
  zip_error_init(&error);
#ifdef _WIN32
  zip_source_t* src = zip_source_win32w_create(p.c_str(), 0, -1, &error);
#else
  zip_source_t* src = zip_source_file_create(p.c_str(), 0, -1, &error);
#endif
  zip_t* za = src ? zip_open_from_source(src, flags, &error) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot open the archive: " + why);
  }
  return za;
}

}  // namespace zandolo::test
