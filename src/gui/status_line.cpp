/*
 * Shows the capture status in a label that rewraps to its width after each resize; show runs
 * repeatedly and calls Tk only when the visible text differs from the last shown.
 */
#include "gui/status_line.h"

#include "capture/display.h"
#include "capture/stall.h"
#include "library/text.h"

namespace zandolo {

StatusLine::StatusLine(tk::Tk& tk, std::string label) : tk_(tk), label_(std::move(label)) {
  tk_.call({label_, "configure", "-justify", "left"});
  const std::string wrap = tk_.command([this](const tk::Args& a) {
    // The width substituted for %w becomes the wrap length.
    if (!a.empty()) tk_.call({label_, "configure", "-wraplength", a[0]});
  });
  tk_.call({"bind", label_, "<Configure>", tk::list({wrap, "%w"})});
}

void StatusLine::show(const Shared& shared) {
  std::string text = camera_stalled(shared, std::chrono::steady_clock::now()) ? NO_PICTURE : status_text(shared);
  text = visible_text(text);
  if (text == shown_) return;
  tk_.call({label_, "configure", "-text", text});
  shown_ = std::move(text);
}

}  // namespace zandolo
