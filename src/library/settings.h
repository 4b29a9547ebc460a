// The settings file: load at start, save on close. GUI thread only; neither call ever fails.
#pragma once

#include <string>

#include "config/config.h"

namespace zandolo {

// DEFAULTS() overlaid, top level only, with the members of SETTINGS; the defaults alone when
// the file is missing, unreadable, not UTF-8, starts with a byte-order mark or is no object.
json load_settings();

// Writes `record` to SETTINGS in the settings layout, replacing the file in one step.
// A failed write is dropped silently.
void save_settings(const json& record);

// The exact text save_settings writes: two-space indent, CRLF, ASCII only with \uXXXX escapes.
// Throws std::runtime_error for a text that is not UTF-8 (JSON cannot hold it).
std::string settings_text(const json& record);

}  // namespace zandolo
