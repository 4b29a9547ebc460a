#include "gui/style.h"

#include <stdexcept>

namespace zandolo {

tk::Obj font(int size, const char* weight) {
  return weight ? tk::list({FONT, size, weight}) : tk::list({FONT, size});
}

void apply_styles(tk::Tk& tk) {
  try {
    tk.call({"ttk::style", "theme", "use", "clam"});
  } catch (const std::runtime_error&) {
    // The styles below still apply to the theme in use.
  }
  auto configure = [&](const char* style, std::initializer_list<tk::Obj> options) {
    std::vector<tk::Obj> words{"ttk::style", "configure", style};
    words.insert(words.end(), options);
    tk.call(words);
  };
  configure(".", {"-background", BGC, "-foreground", INK, "-fieldbackground", CARD, "-font", font(10)});
  configure("TLabel", {"-background", BGC, "-foreground", INK});
  configure("H.TLabel", {"-font", font(11, "bold"), "-foreground", ACC});
  configure("TCheckbutton", {"-background", BGC, "-foreground", INK});
  tk.call({"ttk::style", "map", "TCheckbutton", "-background", tk::list({"active", BGC})});
  configure("TButton", {"-background", CARD, "-foreground", INK});
  // Every state keeps its text readable (a contrast of 4.5:1 at least): the theme's own hover
  // and press colours are light greys that the light text vanishes on. The first matching
  // state of a map wins, so disabled comes first.
  tk.call({"ttk::style", "map", "TButton", "-background",
           tk::list({"disabled", CARD, "pressed", BUTTON_PRESSED, "active", BUTTON_HOVER}), "-foreground",
           tk::list({"disabled", MUTE, "pressed", INK, "active", INK}), "-lightcolor",
           tk::list({"pressed", BUTTON_PRESSED}), "-darkcolor", tk::list({"pressed", BUTTON_PRESSED})});
  configure("Big.TButton",
            {"-font", font(11, "bold"), "-background", ACC, "-foreground", ON_ACC, "-padding", 8});
  tk.call({"ttk::style", "map", "Big.TButton", "-background",
           tk::list({"disabled", CARD, "pressed", BIG_PRESSED, "active", "#e7762b"}), "-foreground",
           tk::list({"disabled", MUTE, "pressed", ON_ACC, "active", ON_ACC}), "-lightcolor",
           tk::list({"pressed", BIG_PRESSED}), "-darkcolor", tk::list({"pressed", BIG_PRESSED})});
  configure("Horizontal.TScale", {"-background", ACC, "-troughcolor", "#2a3740", "-bordercolor", BGC,
                                  "-lightcolor", ACC, "-darkcolor", ACC});
  configure("TCombobox",
            {"-fieldbackground", CARD, "-background", CARD, "-foreground", INK, "-arrowcolor", INK});
  tk.call({"ttk::style", "map", "TCombobox", "-fieldbackground", tk::list({"readonly", CARD}), "-foreground",
           tk::list({"readonly", INK}), "-selectbackground", tk::list({"readonly", CARD}), "-selectforeground",
           tk::list({"readonly", INK})});
  tk.call({"option", "add", "*TCombobox*Listbox.background", CARD});
  tk.call({"option", "add", "*TCombobox*Listbox.foreground", INK});
}

}  // namespace zandolo
