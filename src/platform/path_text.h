// Paths as UTF-8 text. A path's own narrow form is the system code page on Windows, so every
// path that becomes text (for Tk, for a message, for a name) goes through here, and
// non-ASCII names survive. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace zandolo {

// The path as UTF-8 text with the platform's own separators (backslashes on Windows), as a
// user reads it in a message.
std::string utf8(const std::filesystem::path& p);
std::filesystem::path utf8_path(const std::string& text);

}  // namespace zandolo
