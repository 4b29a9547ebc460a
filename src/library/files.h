// Whole-file reads and the JSON files of the library. Any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "config/config.h"

namespace zandolo {

// The bytes of the file at `p`, at most `max_bytes` + 1 of them, so a caller can tell a file
// that is longer than it accepts. Throws std::runtime_error "Can't read PATH" on failure.
std::string read_bytes(const fs::path& p,
                       std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max() - 1);

// The JSON object that `text` holds. nullopt when the text starts with a UTF-8 byte-order mark
// (the parser would skip it silently), is not UTF-8 or not JSON, or holds another kind of
// value. A repeated key keeps its first place and takes the later value.
std::optional<json> parse_object(const std::string& text);

}  // namespace zandolo
