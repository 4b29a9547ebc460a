// The rows of the scrolling control panel: headings, sliders with value labels, checks and
// lists, each bound to its control variable, placed one grid row after another in the
// panel frame. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "gui/tk.h"
#include "gui/variables.h"

namespace zandolo {

class ControlPanel {
 public:
  // Rows go into the grid of the frame `inner`, from row 0.
  ControlPanel(tk::Tk& tk, Vars& V, std::string inner);

  void heading(const std::string& text);
  // A scale from `from` to `to` bound to the key's variable, and a value label showing the
  // variable as a rounded whole number followed by `unit`. The label follows every write
  // of the variable; a value that is no number leaves it as it was. A number outside the
  // scale's range, loaded or restored, is set to the nearer end as it reaches the row.
  void slider(const std::string& label, const std::string& key, int from, int to, const std::string& unit = "");
  void check(const std::string& label, const std::string& key);
  // A read-only list offering `choices`.
  void combo(const std::string& label, const std::string& key, const std::vector<std::string>& choices);

  // The next free grid row; the caller places its own row there.
  int take_row() { return r_++; }

  // Widget paths of a setting's row, for the window and for tests.
  std::string scale_path(const std::string& key) const { return inner_ + ".scale_" + key; }
  std::string value_path(const std::string& key) const { return inner_ + ".value_" + key; }

 private:
  tk::Tk& tk_;
  Vars& V_;
  std::string inner_;
  int r_ = 0;
};

// Sets the six fit variables back to their defaults; nothing else changes.
void reset_fit(Vars& V);

}  // namespace zandolo
