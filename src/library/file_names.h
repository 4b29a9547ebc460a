// Names of the files the library makes from names a user or a pack chose (a picture's object
// name, a pack's id). They must be file names on every system we run on, so that a pack made
// on one system imports on all of them. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zandolo {

// The longest file name the file systems we run on hold, in bytes of UTF-8: 255 bytes on
// Linux; Windows counts 255 UTF-16 units, which never take fewer bytes of UTF-8.
inline constexpr std::size_t FILE_NAME_MAX_BYTES = 255;

enum class NameProblem {
  none,
  forbidden_character,  // one of \ / : * ? " < > |, which some system keeps for itself
  control_character,    // U+0000 to U+001F
  device_name,          // CON, NUL, COM1, ... which Windows opens as a device, not a file
  too_long,             // more than FILE_NAME_MAX_BYTES
};

// What keeps `file_name` (extension included) from naming a file on every system.
NameProblem file_name_problem(std::string_view file_name);

// Why Windows opens no file by the name of `p` whatever its folder holds, in the user's words: a
// device name (CON.png, aux.png, com1.png: Windows opens the device), or a name that ends in
// a dot or a space (Windows drops them and looks for another name). nullopt for other names,
// and on other systems, which open such files as any other.
std::optional<std::string> unopenable_name_text(const std::filesystem::path& p);

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace zandolo
