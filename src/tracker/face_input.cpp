/*
 * Sizes the landmarker's reduced frame copy and gives each frame a strictly increasing millisecond
 * timestamp.
 */
#include "tracker/face_input.h"

namespace zandolo {

cv::Size landmarker_input_size(cv::Size frame) {
  if (frame.width <= 640) return frame;
  const double f = 640.0 / frame.width;
  return {static_cast<int>(frame.width * f), static_cast<int>(frame.height * f)};
}

std::chrono::milliseconds next_timestamp(std::chrono::steady_clock::duration elapsed,
                                         std::chrono::milliseconds last) {
  const auto ts = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  // Example: with last at 33 ms, an elapsed 33.9 ms truncates to 33, so 34 is returned.
  return ts <= last ? last + std::chrono::milliseconds(1) : ts;
}

}  // namespace zandolo
