// The settings file: load at start, save on close. GUI thread only; neither call ever fails.
#pragma once

#include <string>

#include "config/config.h"

namespace zandolo {

// DEFAULTS() overlaid, top level only, with the members of SETTINGS; the defaults alone when
// the file is missing, unreadable, not UTF-8, starts with a byte-order mark or is no object.
json load_settings();

// Writes `record` to SETTINGS in the settings layout, replacing the file in one step.
// A failed write is dropped silently. A file there that load_settings could not read (not
// JSON, a byte-order mark, 1e400, ...) is first moved aside as unreadable_settings_copy(1),
// the copies before it each moving one place on and the oldest of UNREADABLE_SETTINGS_KEPT
// dropped; when that move fails nothing is written.
void save_settings(const json& record);

// How many unreadable settings files are kept, the newest first.
inline constexpr int UNREADABLE_SETTINGS_KEPT = 3;

// Where the n-th newest unreadable settings file is kept (n from 1): settings.json.unreadable,
// then settings.json.unreadable-2, -3, ...
fs::path unreadable_settings_copy(int n);

// The exact text save_settings writes: two-space indent, CRLF, ASCII only with \uXXXX escapes.
// Throws std::runtime_error for a text that is not UTF-8 (JSON cannot hold it).
std::string settings_text(const json& record);

}  // namespace zandolo
