// Paths as UTF-8 text and back. Everything the program shows or keeps as text is UTF-8; a
// path's own string() is the narrow code page on Windows, which loses any name outside it
// (C:\Users\Zoë). Any thread; no failures (unpaired UTF-16 halves become U+FFFD).
#pragma once

#include <filesystem>
#include <string>

namespace zandolo {

std::string utf8(const std::filesystem::path& p);
std::filesystem::path utf8_path(const std::string& text);

}  // namespace zandolo
