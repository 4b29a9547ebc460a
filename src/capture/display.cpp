/*
 * Fits a frame into the preview area, scales it with area_scale, and builds the status line from
 * the shared record.
 */
#include "capture/display.h"

#include <algorithm>
#include <cstdio>

#include "capture/area_scale.h"

namespace zandolo {

cv::Size preview_size(cv::Size full, cv::Size area) {
  const double s = std::min(static_cast<double>(area.width) / full.width, static_cast<double>(area.height) / full.height);
  // Truncation can give 0 for a thin frame (1 x 1000 in 800 x 450 gives width 0.45, so 0); the
  // floor of 1 keeps area_scale from an empty size.
  return {std::max(1, static_cast<int>(full.width * s)), std::max(1, static_cast<int>(full.height * s))};
}

cv::Mat preview_picture(const cv::Mat& full, cv::Size area) {
  return area_scale(full, preview_size(full.size(), area));
}

std::string status_text(const Shared& shared) {
  std::string text = shared.status();
  if (shared.running.load()) {
    char fps[64];
    std::snprintf(fps, sizeof fps, "%.0f", shared.fps.load());  // ties go to the even neighbour
    text += std::string("   |   ") + fps + " fps";
  }
  return text;
}

}  // namespace zandolo
