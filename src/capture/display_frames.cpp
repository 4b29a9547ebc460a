#include "capture/display_frames.h"

#include <opencv2/imgproc.hpp>

#include "capture/area_scale.h"
#include "capture/display.h"

namespace zandolo {

cv::Mat display_pixels(const cv::Mat& full) {
  cv::Mat out;
  cv::cvtColor(full, out, cv::COLOR_BGR2BGRA);
  return out;
}

DisplayFrame display_frame(std::shared_ptr<const cv::Mat> full, cv::Size box, bool with_output) {
  DisplayFrame d;
  d.box = box;
  d.preview = display_pixels(area_scale(*full, preview_size(full->size(), box)));
  if (with_output) d.output = display_pixels(*full);
  d.full = std::move(full);
  return d;
}

}  // namespace zandolo
