#include "capture/display_frames.h"

#include <opencv2/imgproc.hpp>

#include "capture/area_scale.h"
#include "capture/display.h"
#include "engine/layer_pool.h"

namespace zandolo {

namespace {

// Display frames in flight: the newest in `shared`, the ones the two windows show, and one
// being made; beyond that a buffer is made anew.
constexpr std::size_t KEPT_BUFFERS = 8;

// `bgr` in the blit's layout into `out` (made anew unless it has the right size and type).
void display_pixels(const cv::Mat& bgr, cv::Mat& out) { cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA); }

}  // namespace

cv::Mat DisplayBuffers::take(cv::Size size) {
  for (cv::Mat& m : kept_) {
    if (m.size() == size && sole_owner(m)) return m;
  }
  cv::Mat m(size, DISPLAY_TYPE);
  if (kept_.size() == KEPT_BUFFERS) kept_.erase(kept_.begin());
  kept_.push_back(m);
  return m;
}

DisplayFrame display_frame(std::shared_ptr<const cv::Mat> full, cv::Size box, bool with_output,
                           DisplayBuffers* buffers) {
  DisplayFrame d;
  d.box = box;
  const cv::Size size = preview_size(full->size(), box);
  if (buffers) d.preview = buffers->take(size);
  display_pixels(area_scale(*full, size), d.preview);
  if (with_output) {
    if (buffers) d.output = buffers->take(full->size());
    display_pixels(*full, d.output);
  }
  d.full = std::move(full);
  return d;
}

}  // namespace zandolo
