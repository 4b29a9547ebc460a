// Which file a path names and which version of it: enough to tell that a file read before is
// still the same, without reading it again. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zandolo::platform {

struct FileStamp {
  std::uint64_t volume = 0;  // device (Linux) or volume serial number (Windows)
  std::uint64_t file = 0;    // inode number or NTFS file index: the same file under any name
  std::uint64_t size = 0;    // bytes
  std::int64_t modified = 0;  // last write time, in the system's own ticks (ns or 100 ns)

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `p`, links followed. Throws std::filesystem::filesystem_error when
// it cannot be had (no such file, no access).
FileStamp file_stamp(const std::filesystem::path& p);

}  // namespace zandolo::platform
