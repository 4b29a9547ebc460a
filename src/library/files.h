// Whole-file reads and the JSON files of the library. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/config.h"

namespace zandolo {

// The largest file each JSON reader takes; a longer one is a broken file to that reader.
inline constexpr std::uintmax_t SETTINGS_MAX_FILE_BYTES = 4ull << 20;  // settings.json
inline constexpr std::uintmax_t METADATA_MAX_FILE_BYTES = 4ull << 20;  // objects.json, a pack's pack.json

// The deepest nesting of arrays and objects a JSON file of ours may have; the program's own
// files need three levels.
inline constexpr int JSON_MAX_DEPTH = 64;

// Thrown by read_bytes for a file longer than its reader takes.
struct FileTooLarge : std::runtime_error {
  FileTooLarge(const fs::path& p, std::uintmax_t max_bytes);
};

// The bytes of the regular file at `p` (links followed), which may hold at most `max_bytes`.
// Anything else (a folder, a FIFO, a device such as /dev/zero) is refused without being
// opened, so a read never blocks and always ends. Throws std::runtime_error "Can't read PATH"
// when there is no such regular file or it cannot be read, FileTooLarge when it is longer.
std::string read_bytes(const fs::path& p, std::uintmax_t max_bytes);

// The JSON object that `text` holds. nullopt when the text starts with a UTF-8 byte-order mark
// (the parser would skip it silently), is not UTF-8 or not JSON, nests arrays and objects
// deeper than JSON_MAX_DEPTH, or holds another kind of value. A repeated key keeps its first
// place and takes the later value.
std::optional<json> parse_object(const std::string& text);

// True when `text` opens more than JSON_MAX_DEPTH arrays and objects inside one another before
// it ends or turns out not to be JSON: the reason parse_object refused it, for the user.
bool nested_too_deeply(const std::string& text);

}  // namespace zandolo
