/*
 * Builds a FileStamp for a path from the system's per-file details, with one version per platform:
 * on Windows from an open handle's file information, elsewhere from stat(2). Both throw
 * filesystem_error carrying the system's own error code when the details cannot be had, so a
 * caller never gets a half-filled stamp to compare.
 */
#include "platform/file_stamp.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zandolo::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

FileStamp file_stamp(const fs::path& p) {
  // No access rights asked: the stamp of a file another program holds open is still read.
  HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw fs::filesystem_error("cannot read the file's details", p,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  // The error code is saved before CloseHandle, which may overwrite it, so the exception below
  // reports why the query failed.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok)
    throw fs::filesystem_error("cannot read the file's details", p,
                               std::error_code(static_cast<int>(error), std::system_category()));
  // Windows splits the file index, size and write time into two 32-bit halves; high 0x1 and low
  // 0x2 join to 0x100000002.
  const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  return {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
          join(info.nFileSizeHigh, info.nFileSizeLow),
          static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))};
}

#else

FileStamp file_stamp(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0)
    throw fs::filesystem_error("cannot read the file's details", p, std::error_code(errno, std::generic_category()));
  // Seconds and nanoseconds fold into one nanosecond count, so a rewrite within the same second
  // still changes the stamp: 5 s and 250 ns give 5000000250.
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

#endif

}  // namespace zandolo::platform
