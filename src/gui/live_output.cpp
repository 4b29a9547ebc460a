// The control window's side of live capture: the camera button, the display timer, the output
// window and snapshots. GUI thread only.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "capture/display.h"
#include "capture/snapshot.h"
#include "gui/control_window.h"
#include "platform/path_text.h"

namespace zandolo {

namespace {

// A run of the display timer starts this long after the start of the one before: well inside
// the camera's 33 ms between frames, so that each is shown even when frames come unevenly.
constexpr int TICK_PERIOD_MS = 20;

}  // namespace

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
  const auto started = std::chrono::steady_clock::now();
  shared->params.store(std::make_shared<const Params>(params()));

  // The camera thread touches no widget, so a thread that ended by itself (a failure) is
  // noticed here.
  if (camera_on_ && !shared->running.load()) {
    tk.call({start_btn, "configure", "-text", "START CAMERA"});
    camera_on_ = false;
  }

  // One frame for both places, so the preview and the output window show the same; the camera
  // thread makes the preview's picture for the area the layout gives it now.
  shared->preview_box.store(left_column_->preview_area());
  display->show_newest(!out_win.w.empty() && tk.exists(out_win.w));

  status_line_->show(*shared);
  // Runs follow at a fixed rate, however long a run took, so that the display keeps in step
  // with the camera's 30 frames a second.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  tk.call({"after", std::max<int>(1, static_cast<int>(TICK_PERIOD_MS - spent.count())), tick_cmd_});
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
  display->open_output(lbl);  // black until the next tick draws the newest frame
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
