// Text helpers for file and object names. Names are UTF-8 text everywhere in the library;
// paths convert at the edge so non-ASCII names survive on Windows. Any thread.
#pragma once

#include <string>

#include "config/config.h"
#include "platform/utf8_path.h"

namespace zandolo {

// Unicode lower case (full case mapping, no locale); invalid UTF-8 becomes U+FFFD.
std::string lower(const std::string& text);

// A file name without its extension: the text before the last dot, unless only dots stand
// before that dot (".png" stays ".png", "a.b.png" gives "a.b").
std::string file_stem(const std::string& name);

}  // namespace zandolo
