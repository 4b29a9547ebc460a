// Text helpers for file and object names. Names are UTF-8 text everywhere in the library;
// paths convert at the edge (utf8, utf8_path) so non-ASCII names survive on Windows. Any thread.
#pragma once

#include <string>

#include "config/config.h"
#include "platform/path_text.h"

namespace zandolo {

// Unicode lower case (full case mapping, no locale); invalid UTF-8 becomes U+FFFD.
std::string lower(const std::string& text);

// A file name without its extension: the text before the last dot, unless only dots stand
// before that dot (".png" stays ".png", "a.b.png" gives "a.b").
std::string file_stem(const std::string& name);

// `text` as it may be shown to the user: control characters (C0, DEL, C1), which would
// otherwise ring, colour or break the line they stand in, become visible symbols (the control
// pictures U+2400-U+2421 for C0 and DEL, U+FFFD for C1), line and paragraph separators become
// U+2424, the bidirectional embeddings, overrides and isolates, which can reorder what is
// shown around them, are dropped, and invalid UTF-8 becomes U+FFFD.
std::string visible_text(const std::string& text);

}  // namespace zandolo
