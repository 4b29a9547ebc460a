// The control window's side of live capture: the camera button, the display timer, the output
// window and snapshots. GUI thread only.
#include <iostream>

#include "capture/display.h"
#include "capture/snapshot.h"
#include "gui/control_window.h"
#include "platform/path_text.h"

namespace zandolo {

void ControlWindow::toggle() {
  if (shared->running.load()) {
    // The camera thread ends by itself at its next test of `running`.
    shared->running.store(false);
    tk.call({start_btn, "configure", "-text", "START CAMERA"});
    camera_on_ = false;
    return;
  }
  shared->params.store(std::make_shared<const Params>(params()));
  start_camera(camera);
  tk.call({start_btn, "configure", "-text", "STOP CAMERA"});
  camera_on_ = true;
}

void ControlWindow::tick() {
  if (!tk.exists(".")) return;  // a run due after the window closed
  shared->params.store(std::make_shared<const Params>(params()));

  // The camera thread touches no widget, so a thread that ended by itself (a failure) is
  // noticed here.
  if (camera_on_ && !shared->running.load()) {
    tk.call({start_btn, "configure", "-text", "START CAMERA"});
    camera_on_ = false;
  }

  // One frame for both places, so the preview and the output window show the same. A frame
  // already shown is not scaled and put again: the photos still hold it.
  StageTimes& times = shared->times;
  if (const std::shared_ptr<const cv::Mat> f = shared->full.load()) {
    const cv::Size area = left_column_->preview_area();
    if (f != preview_shown_ || area != preview_area_shown_) {
      const cv::Mat small = timed(times, Stage::preview_scale, [&] { return preview_picture(*f, area); });
      timed(times, Stage::preview_photo, [&] {
        preview_photo_->put(small);
        if (!preview_shown_) tk.call({preview, "configure", "-image", preview_photo_->name(), "-text", ""});
      });
      preview_shown_ = f;
      preview_area_shown_ = area;
    }
    if (f != out_shown_ && !out_win.w.empty() && tk.exists(out_win.w)) {
      timed(times, Stage::output_photo, [&] {
        out_photo_->put(*f);
        if (!out_shown_) tk.call({out_win.lbl, "configure", "-image", out_photo_->name()});
      });
      out_shown_ = f;
    }
  }

  status_line_->show(*shared);
  tk.call({"after", 30, tick_cmd_});
}

void ControlWindow::open_out() {
  if (!out_win.w.empty() && tk.exists(out_win.w)) {
    tk.call({"raise", out_win.w});
    return;
  }
  // The window manager's close button destroys the window; the next open makes a new one.
  const std::string w = ".output";
  tk.call({"toplevel", w, "-background", "#000"});
  tk.call({"wm", "title", w, "Zandolo Output"});
  const std::string lbl = w + ".lbl";
  tk.call({"label", lbl, "-background", "#000", "-borderwidth", 0});
  tk.call({"pack", lbl});
  out_win = {w, lbl};
  out_shown_.reset();  // the new label shows nothing until the next tick gives it the photo
}

void ControlWindow::snapshot() {
  const std::shared_ptr<const LayerPair> layers = shared->rgba.load();
  if (!layers) {
    tk::info_box(tk, ".", "Zandolo", "Start the camera first.");
    return;
  }
  try {
    const fs::path p = save_snapshot(*layers);
    shared->log("Saved transparent PNG: " + utf8(p));
  } catch (const std::exception& e) {
    shared->log(e.what());
    std::cerr << "Zandolo snapshot failed: " << e.what() << std::endl;
  }
}

}  // namespace zandolo
