// Importing the user's pictures and pack files into the data folder. Any thread, one import at
// a time: the slow work (decoding, background removal, unpacking) is done here, so a window
// runs it away from its own thread.
#pragma once

#include <string>
#include <utility>

#include "config/config.h"

namespace zandolo {

// Stores the picture at `path` as USER_OBJ_DIR/NAME.png, 8-bit BGRA (background removed when
// it has no alpha, then reduced to the engine's size, pictures.h), and returns NAME: the name from the file name, with " (mine)" when a starter
// or a registered object has it, then "NAME 2", "NAME 3", ... when that file exists or is a
// device name on Windows, so no picture is ever replaced and every system can hold the file. A
// name too long for a file name, or for the whole path where Windows limits it, is cut short (at
// a character) to fit. Throws
// std::runtime_error "That file isn't a picture I can open." for a file that does not decode
// or is no regular file, a text of its own for a name Windows cannot open (unopenable_name_text),
// for a picture over the size limits, for one that is fully transparent (after the background
// removal) and for a failed write (with the system's reason); folder failures throw
// std::filesystem::filesystem_error.
std::string import_image(const fs::path& path);

// Copies a valid pack file into PACK_DIR as ID.zdlpack and returns (display name, id): one that
// open_pack reads and whose every picture decodes (check_pack_pictures). The copy takes the
// place of an earlier pack of that id only once it is complete. Throws the reader's or the
// check's failure for a rejected file, std::runtime_error for an id that is no file name on every
// system (see file_names.h; also "." and ".."), and std::filesystem::filesystem_error when the
// copy fails or the file is that very copy.
std::pair<std::string, std::string> import_pack(const fs::path& path);

// The object name a picture file gets: letters, digits, spaces, "-" and "_" of the file
// name's stem, trimmed; "My object" when nothing is left.
std::string object_name_from_file(const fs::path& path);

}  // namespace zandolo
