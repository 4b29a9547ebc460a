#include "gui/control_panel.h"

#include <algorithm>
#include <cmath>

#include "gui/style.h"

namespace zandolo {

ControlPanel::ControlPanel(tk::Tk& tk, Vars& V, std::string inner) : tk_(tk), V_(V), inner_(std::move(inner)) {}

void ControlPanel::heading(const std::string& text) {
  int r = take_row();
  std::string w = inner_ + ".heading" + std::to_string(r);
  tk_.call({"ttk::label", w, "-text", text, "-style", "H.TLabel"});
  tk_.call({"grid", w, "-row", r, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6, "-pady",
            tk::list({10, 2})});
}

void ControlPanel::slider(const std::string& label, const std::string& key, int from, int to,
                          const std::string& unit) {
  int r = r_;
  std::string name = inner_ + ".name_" + key;
  tk_.call({"ttk::label", name, "-text", label});
  tk_.call({"grid", name, "-row", r, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 3});
  std::string value = value_path(key);
  tk_.call({"ttk::label", value, "-width", 5, "-text", ""});
  // Traces and the scale call this with arguments of their own, which it ignores. It must
  // not throw: an error in a write trace would fail the write itself.
  std::string upd = tk_.command([&tk = tk_, &V = V_, key, value, unit, from, to](const tk::Args&) {
    std::optional<int> v = V.get_int(key);
    if (!v) return;
    // A hand-edited settings file or stored fit may hold values the scale cannot reach, which
    // would render absurdly (eyes blurred away) and overflow the label. Setting the variable
    // inside its own write trace runs no trace again.
    if (*v < from || *v > to) {
      v = std::clamp(*v, from, to);
      V.set(key, *v);
    }
    try {
      tk.call({value, "configure", "-text", std::to_string(*v) + unit});
    } catch (const std::exception&) {
      // The label is gone with the window.
    }
  });
  std::string scale = scale_path(key);
  tk_.call({"ttk::scale", scale, "-from", from, "-to", to, "-variable", V_.name(key), "-length", 170,
            "-command", upd});
  tk_.call({"grid", scale, "-row", r, "-column", 1, "-padx", 4});
  tk_.call({"grid", value, "-row", r, "-column", 2, "-sticky", "w"});
  tk_.call({"trace", "add", "variable", V_.name(key), "write", upd});
  tk_.call({upd});
  ++r_;
}

void ControlPanel::check(const std::string& label, const std::string& key) {
  int r = take_row();
  std::string w = inner_ + ".check_" + key;
  tk_.call({"ttk::checkbutton", w, "-text", label, "-variable", V_.name(key)});
  tk_.call({"grid", w, "-row", r, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6, "-pady", 3});
}

void ControlPanel::combo(const std::string& label, const std::string& key, const std::vector<std::string>& choices) {
  int r = take_row();
  std::string name = inner_ + ".name_" + key;
  tk_.call({"ttk::label", name, "-text", label});
  tk_.call({"grid", name, "-row", r, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 3});
  std::string w = inner_ + ".combo_" + key;
  tk_.call({"ttk::combobox", w, "-textvariable", V_.name(key), "-values",
            tk::list(std::vector<tk::Obj>(choices.begin(), choices.end())), "-state", "readonly", "-width", 20});
  tk_.call({"grid", w, "-row", r, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 4});
}

void reset_fit(Vars& V) {
  const json defaults = DEFAULTS();
  for (const char* key : FIT_KEYS) V.set(key, defaults.at(key));
}

}  // namespace zandolo
