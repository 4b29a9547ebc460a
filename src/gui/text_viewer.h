// The read-only text viewers and the about box. GUI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "gui/tk.h"

namespace zandolo {

// The whole file as strict UTF-8 with CR LF and lone CR turned into LF; a byte-order mark
// stays. nullopt when the path, links followed, is no regular file (a folder, a FIFO, a
// device), when any read fails, or when the bytes are not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Opens a new window titled `title` showing APP/`file_name` read-only, or the line
// "FILE_NAME is missing." when the file cannot be read. Returns the window's path at once.
// Throws std::runtime_error from Tcl.
std::string show_text(tk::Tk& tk, const std::string& title, const std::string& file_name);

// The about box's title and message.
std::string about_title();
std::string about_message();

// Shows the about box over the root window and returns when the user has closed it.
void about(tk::Tk& tk);

}  // namespace zandolo
