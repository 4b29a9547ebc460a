// The window's palette, fonts and ttk styles. GUI thread only.
#pragma once

#include "gui/tk.h"

namespace zandolo {

inline constexpr const char* BGC = "#12181c";   // backgrounds
inline constexpr const char* CARD = "#1b242a";  // fields, buttons, drop-down lists
inline constexpr const char* INK = "#eef4f1";   // text
inline constexpr const char* ACC = "#ff8a3d";   // headings, START CAMERA, scales
inline constexpr const char* MUTE = "#9fb4b3";  // secondary text, disabled buttons' text
inline constexpr const char* ON_ACC = "#1a0d04";          // text on ACC
inline constexpr const char* BUTTON_HOVER = "#2a3740";    // a button under the pointer
inline constexpr const char* BUTTON_PRESSED = "#364854";  // a button held down
inline constexpr const char* BIG_PRESSED = "#d4661f";     // START CAMERA held down
// Where Segoe UI is missing, Tk takes fontconfig's choice: Cantarell, of the same average
// width, once the setup has installed it.
inline constexpr const char* FONT = "Segoe UI";

// A font word: family FONT at `size` points, optionally "bold".
tk::Obj font(int size, const char* weight = nullptr);

// Switches to the "clam" theme when it can (an error keeps Tk's theme), then sets the ttk
// styles of the window and the option-database colours of the comboboxes' lists.
// Throws std::runtime_error from Tcl.
void apply_styles(tk::Tk& tk);

}  // namespace zandolo
