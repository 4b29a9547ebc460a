#include "gui/live_display.h"

#include "platform/platform.h"

namespace zandolo {

LiveDisplay::LiveDisplay(tk::Tk& tk, std::shared_ptr<Shared> shared, std::string preview)
    : tk_(tk), shared_(std::move(shared)), preview_(std::move(preview)) {
  platform::fine_timers();  // the display timer must not drift past the camera's frames
  // Centred in the black area, as a label centres its picture.
  const std::string view = preview_ + ".picture";
  preview_view_ = std::make_unique<FrameView>(
      tk, view, std::vector<tk::Obj>{"place", view, "-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
}

void LiveDisplay::open_output(const std::string& lbl) {
  // The label takes the size of the view packed in it, and the window the label's.
  const std::string view = lbl + ".picture";
  out_view_.reset();
  out_view_ = std::make_unique<FrameView>(tk_, view, std::vector<tk::Obj>{"pack", view});
  out_shown_.reset();
}

void LiveDisplay::show_newest(bool output_open) {
  shared_->output_open.store(output_open);
  // `display` is published before `full`, so it is read first: both then belong to one frame
  // unless a new one came in between.
  std::shared_ptr<const DisplayFrame> d = shared_->display.load();
  const std::shared_ptr<const cv::Mat> f = shared_->full.load();
  if (!f) return;
  // A new preview area (the window was resized) shows the same frame again, fitted anew.
  const cv::Size box = shared_->preview_box.load();
  const bool preview_due = f != preview_shown_ || box != preview_box_shown_;
  const bool out_due = output_open && out_view_ && f != out_shown_;
  if (!preview_due && !out_due) return;

  StageTimes& times = shared_->times;
  if (!d || d->full != f || d->box != box || (out_due && d->output.empty())) {
    d = timed(times, LiveStage::display_prep,
              [&] { return std::make_shared<const DisplayFrame>(display_frame(f, box, output_open)); });
  }
  if (preview_due) {
    timed(times, LiveStage::preview_draw, [&] {
      if (!preview_shown_) tk_.call({preview_, "configure", "-text", ""});
      preview_view_->show(d->preview);
    });
    preview_shown_ = f;
    preview_box_shown_ = box;
  }
  if (out_due) {
    timed(times, LiveStage::output_draw, [&] { out_view_->show(d->output); });
    out_shown_ = f;
  }
}

}  // namespace zandolo
