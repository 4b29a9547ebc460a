// The error log: failures nobody saw happen, such as an error inside a window callback, which
// a windowed program has no standard error stream to show. GUI thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "config/config.h"

namespace zandolo {

// The most the log file holds. A new entry that would pass it first drops the oldest entries,
// down to half of it, so the file is rewritten once in a while and never grows without end.
inline constexpr std::uintmax_t ERROR_LOG_MAX_BYTES = 256 << 10;

// Appends "[YYYY-MM-DD HH:MM:SS] text" (the local time `when`) and a line break to `file`,
// dropping the oldest whole entries when the file would pass ERROR_LOG_MAX_BYTES; a text
// longer than that on its own is cut. Never throws: a log that cannot be written stays as it
// was, since the error it would record has already been reported elsewhere.
void append_error_log(const fs::path& file, const std::string& text, std::time_t when = std::time(nullptr));

}  // namespace zandolo
