// Mouse-wheel scrolling of the window's canvases. GUI thread only.
#pragma once

#include <string>

#include "gui/tk.h"

namespace zandolo {

// Scroll units for one wheel event of `delta` (120 a notch, positive away from the user):
// -delta / 120 as a fraction, truncated toward zero; 60 gives 0, -120 gives 1, 240 gives -2.
int wheel_units(int delta);

// A new command that scrolls `canvas` vertically by wheel_units of its one argument.
std::string wheel_command(tk::Tk& tk, const std::string& canvas);

// Makes the wheel scroll through `command` wherever the pointer is in the application,
// replacing the previous binding. Windows reports the wheel as <MouseWheel> with 120 a notch;
// X11 reports it as buttons 4 and 5, which count there as deltas of +120 and -120.
void bind_wheel(tk::Tk& tk, const std::string& command);

// Keeps the scroll region of `canvas` equal to the bounding box of its items whenever
// `content`, the frame shown in it, changes size.
void follow_size(tk::Tk& tk, const std::string& content, const std::string& canvas);

}  // namespace zandolo
