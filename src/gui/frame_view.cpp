#include "gui/frame_view.h"

#include <stdexcept>

#include "capture/display_frames.h"

namespace zandolo {

FrameView::FrameView(tk::Tk& tk, std::string path, std::vector<tk::Obj> manage)
    : tk_(tk), path_(std::move(path)), manage_(std::move(manage)) {
  // No background: the window system leaves an exposed area alone, and the picture drawn
  // into it is the only thing that paints there, so nothing flickers.
  tk.call({"frame", path_, "-background", "", "-borderwidth", 0, "-highlightthickness", 0, "-width", 1,
           "-height", 1});
  redraw_cmd_ = tk.command([this](const tk::Args&) { draw(); });
  tk.call({"bind", path_, "<Expose>", redraw_cmd_});
  tk.call({"bind", path_, "<Configure>", redraw_cmd_});
}

FrameView::~FrameView() { tk_.forget(redraw_cmd_); }

void FrameView::show(const cv::Mat& pixels) {
  if (pixels.type() != DISPLAY_TYPE) throw std::invalid_argument("FrameView::show takes 8-bit BGRX pictures");
  const bool first = pixels_.empty();
  const bool resized = pixels.size() != pixels_.size();
  pixels_ = pixels.isContinuous() ? pixels : pixels.clone();
  if (resized) {
    // Drawn once the window has its new size: the resize brings a <Configure> event.
    tk_.call({path_, "configure", "-width", pixels_.cols, "-height", pixels_.rows});
    if (first) tk_.call(manage_);
    return;
  }
  draw();
}

}  // namespace zandolo
