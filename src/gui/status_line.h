// The status line under the preview. GUI thread only.
#pragma once

#include <string>

#include "capture/shared.h"
#include "gui/tk.h"

namespace zandolo {

class StatusLine {
 public:
  // Takes over the label `label`: its text wraps at the label's width, so the end of a long
  // message (a long path, the frame rate) stays in view. Throws std::runtime_error from Tcl.
  StatusLine(tk::Tk& tk, std::string label);

  // Shows the status of `shared` (message and frame rate), or, while the camera runs but
  // sends no picture, says so; control characters in it show as visible symbols. Sets the
  // label only when its text changes.
  void show(const Shared& shared);

 private:
  tk::Tk& tk_;
  std::string label_;
  std::string shown_;
};

}  // namespace zandolo
