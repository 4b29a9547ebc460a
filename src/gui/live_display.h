// What the display timer draws: the newest output frame, scaled into the preview and unscaled
// into the output window, each through a FrameView. The camera thread has most frames ready
// to draw (Shared::display); a frame published without that, or made for another preview area
// or without the output window, is prepared here. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "capture/shared.h"
#include "gui/frame_view.h"
#include "gui/tk.h"

namespace zandolo {

class LiveDisplay {
 public:
  // `preview`: the label that fills the preview area and shows its text until the first frame;
  // the picture is drawn in a view centred in it. Throws what Tk throws.
  LiveDisplay(tk::Tk& tk, std::shared_ptr<Shared> shared, std::string preview);

  // A new output window, whose label `lbl` then holds the view; it shows the newest frame from
  // the next show_newest on.
  void open_output(const std::string& lbl);

  // Draws the newest frame wherever it is not shown yet: in the preview, and in the output
  // window while `output_open`. A frame already shown costs nothing. Throws what Tk throws.
  void show_newest(bool output_open);

  FrameView& preview_view() { return *preview_view_; }
  FrameView* output_view() { return out_view_.get(); }  // null before the first open_output

 private:
  tk::Tk& tk_;
  std::shared_ptr<Shared> shared_;
  std::string preview_;
  std::unique_ptr<FrameView> preview_view_, out_view_;
  // The frames the preview and the output window show.
  std::shared_ptr<const cv::Mat> preview_shown_, out_shown_;
  cv::Size preview_box_shown_;  // the preview area the preview's picture was fitted into
};

}  // namespace zandolo
