#include "gui/window_fit.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace zandolo {

cv::Rect screen_work_area(tk::Tk& tk) {
  if (const auto a = platform::work_area()) return {a->x, a->y, a->width, a->height};
  return {0, 0, std::stoi(tk.call({"winfo", "screenwidth", "."})), std::stoi(tk.call({"winfo", "screenheight", "."}))};
}

void fit_to_screen(tk::Tk& tk, const cv::Rect& work_area) {
  const platform::ScreenArea frame = platform::window_frame();
  const cv::Size room{work_area.width - frame.width, work_area.height - frame.height};
  if (room.width >= DEFAULT_SIZE.width && room.height >= DEFAULT_SIZE.height) {
    tk.call({"wm", "geometry", ".", std::to_string(DEFAULT_SIZE.width) + "x" + std::to_string(DEFAULT_SIZE.height)});
    tk.call({"wm", "minsize", ".", MINIMUM_SIZE.width, MINIMUM_SIZE.height});
    return;
  }
  const int w = std::clamp(room.width, 1, DEFAULT_SIZE.width), h = std::clamp(room.height, 1, DEFAULT_SIZE.height);
  // Tk places the frame's corner at the position given.
  tk.call({"wm", "geometry", ".",
           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(work_area.x) + "+" +
               std::to_string(work_area.y)});
  tk.call({"wm", "minsize", ".", std::min(w, MINIMUM_SIZE.width), std::min(h, MINIMUM_SIZE.height)});
}

}  // namespace zandolo
