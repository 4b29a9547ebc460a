/*
 * Finds the part of the screen the root window may cover and sizes the window to it.
 * screen_work_area first asks the platform layer; failing that, on X11 it takes the window
 * manager's published work area clipped to the screen size Tk reports, and otherwise the whole
 * screen. fit_to_screen subtracts the window frame from that area, then either sets the default
 * size and minimum, or cuts both down to the room left and pins the window to the work area's
 * corner.
 */
#include "gui/window_fit.h"

#include <algorithm>
#include <optional>
#include <string>

#ifndef _WIN32
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>
#endif

#include "platform/platform.h"

namespace zandolo {

namespace {

#ifndef _WIN32
// The work area a window manager publishes on the root window (_NET_WORKAREA: x, y, width and
// height for each desktop; the first is taken), within the screen.
std::optional<cv::Rect> x11_work_area(tk::Tk& tk, const cv::Rect& screen) {
  const Tk_Window main = Tk_MainWindow(tk.interp());
  Display* d = Tk_Display(main);
  const Atom work_area = XInternAtom(d, "_NET_WORKAREA", True);
  if (work_area == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asking for four items from offset zero fetches only the first desktop's rectangle.
  if (XGetWindowProperty(d, RootWindow(d, Tk_ScreenNumber(main)), work_area, 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<cv::Rect> area;
  if (data && format == 32 && count >= 4) {
    // Xlib hands format-32 items back as longs, even where long is 64 bits wide.
    const long* v = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    const cv::Rect r = cv::Rect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                static_cast<int>(v[3])) &
                       screen;
    // An empty intersection gives nullopt, so the caller falls back to the whole screen.
    if (r.area() > 0) area = r;
  }
  if (data) XFree(data);
  return area;
}
#endif

}  // namespace

cv::Rect screen_work_area(tk::Tk& tk) {
  if (const auto a = platform::work_area()) return {a->x, a->y, a->width, a->height};
  // Tk's screen size, with its origin at 0,0, bounds the X11 area and serves as the last fallback.
  const cv::Rect screen{0, 0, std::stoi(tk.call({"winfo", "screenwidth", "."})),
                        std::stoi(tk.call({"winfo", "screenheight", "."}))};
#ifndef _WIN32
  if (const auto a = x11_work_area(tk, screen)) return *a;
#endif
  return screen;
}

void fit_to_screen(tk::Tk& tk, const cv::Rect& work_area) {
  const platform::ScreenArea frame = platform::window_frame();
  const cv::Size room{work_area.width - frame.width, work_area.height - frame.height};
  if (room.width >= DEFAULT_SIZE.width && room.height >= DEFAULT_SIZE.height) {
    // No position is given, so the window manager decides where the window goes.
    tk.call({"wm", "geometry", ".", std::to_string(DEFAULT_SIZE.width) + "x" + std::to_string(DEFAULT_SIZE.height)});
    tk.call({"wm", "minsize", ".", MINIMUM_SIZE.width, MINIMUM_SIZE.height});
    return;
  }
  // With a 1366 x 768 area and a 16 x 39 frame, room is 1350 x 729, which gives 1320 x 729; the
  // minimum becomes 1100 x 729. Clamping to at least 1 keeps the sizes positive when the frame is
  // larger than the area.
  const int w = std::clamp(room.width, 1, DEFAULT_SIZE.width), h = std::clamp(room.height, 1, DEFAULT_SIZE.height);
  // Tk places the frame's corner at the position given.
  tk.call({"wm", "geometry", ".",
           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(work_area.x) + "+" +
               std::to_string(work_area.y)});
  tk.call({"wm", "minsize", ".", std::min(w, MINIMUM_SIZE.width), std::min(h, MINIMUM_SIZE.height)});
}

}  // namespace zandolo
