/*
 * Turns mouse-wheel events into vertical canvas scrolls. bind_wheel sends every window's wheel
 * events to a command made by wheel_command, which converts each delta with wheel_units.
 * follow_size keeps the canvas's scroll region matched to the frame it shows.
 */
#include "gui/scrolling.h"

#include <cmath>

#include "gui/variables.h"

namespace zandolo {

int wheel_units(int delta) { return static_cast<int>(std::trunc(-static_cast<double>(delta) / 120.0)); }

std::string wheel_command(tk::Tk& tk, const std::string& canvas) {
  return tk.command([&tk, canvas](const tk::Args& args) {
    // A missing or non-numeric delta reads as 0, which scrolls nothing.
    int units = wheel_units(args.empty() ? 0 : read_int_text(args[0]).value_or(0));
    tk.call({canvas, "yview", "scroll", units, "units"});
  });
}

void bind_wheel(tk::Tk& tk, const std::string& command) {
  tk.call({"bind", "all", "<MouseWheel>", tk::list({command, "%D"})});
#ifndef _WIN32
  // X11 reports the wheel as buttons 4 (away from the user) and 5, one notch each.
  tk.call({"bind", "all", "<Button-4>", tk::list({command, 120})});
  tk.call({"bind", "all", "<Button-5>", tk::list({command, -120})});
#endif
}

void follow_size(tk::Tk& tk, const std::string& content, const std::string& canvas) {
  std::string cmd = tk.command([&tk, canvas](const tk::Args&) {
    tk.call({canvas, "configure", "-scrollregion", tk.call({canvas, "bbox", "all"})});
  });
  tk.call({"bind", content, "<Configure>", cmd});
}

}  // namespace zandolo
