// Fitting the control window to the screen it opens on. GUI thread only.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "gui/tk.h"

namespace zandolo {

// The window's size where the screen has room for it, and the smallest size the user may give it.
inline const cv::Size DEFAULT_SIZE{1320, 880};
inline const cv::Size MINIMUM_SIZE{1100, 800};

// The part of the screen the window may cover, in screen pixels, frame included.
using WorkAreaQuery = std::function<cv::Rect(tk::Tk&)>;

// The system's work area: the screen less the taskbar on Windows, the window manager's
// _NET_WORKAREA on X11; the whole screen where neither tells. Throws std::runtime_error from Tcl.
cv::Rect screen_work_area(tk::Tk& tk);

// Gives the root window DEFAULT_SIZE and MINIMUM_SIZE when `work_area`, less the window's
// frame, has room for the default size. On a smaller screen (a laptop's 1366 x 768, or a
// scaled 1920 x 1080) both are cut to what the work area holds and the window is placed at
// its corner, so no part of the window lies beyond the screen's edge.
// Throws std::runtime_error from Tcl.
void fit_to_screen(tk::Tk& tk, const cv::Rect& work_area);

}  // namespace zandolo
