// Fitting a stored file's name to the path length the system opens. Windows limits a whole
// path to 259 UTF-16 units (MAX_PATH less its closing NUL) unless long paths are enabled on
// the machine, and the data folder alone may take 50 of them. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace zandolo {

// How many UTF-16 units `utf8` takes: a character beyond U+FFFF takes two, as Windows counts.
std::size_t utf16_units(std::string_view utf8);

// `name` cut so that the file name `name` + `tail` (a suffix such as " (mine) 2" and the
// extension) holds at most FILE_NAME_MAX_BYTES bytes, and, with a `path_limit`, the whole path
// `folder` \ `name` `tail` at most `path_limit` UTF-16 units; `folder` is the absolute folder
// the file goes into. The cut never splits a character, and spaces it leaves at the end go
// (Windows drops them from file names). Throws std::runtime_error, naming the folder, when not
// one character of the name fits.
std::string fit_name(std::string_view name, std::string_view tail, const fs::path& folder,
                     std::optional<std::size_t> path_limit);

}  // namespace zandolo
