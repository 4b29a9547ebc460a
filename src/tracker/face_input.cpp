#include "tracker/face_input.h"

namespace zandolo {

cv::Size landmarker_input_size(cv::Size frame) {
  if (frame.width <= 640) return frame;
  const double f = 640.0 / frame.width;
  return {static_cast<int>(frame.width * f), static_cast<int>(frame.height * f)};
}

std::int64_t next_timestamp(double now, double t0, std::int64_t last) {
  const auto ts = static_cast<std::int64_t>((now - t0) * 1000);
  return ts <= last ? last + 1 : ts;
}

}  // namespace zandolo
