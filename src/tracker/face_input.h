// How a camera frame is handed to the face landmarker: the size of its reduced copy and its
// video timestamp. Pure; any thread.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zandolo {

// Frames wider than 640 pixels are reduced to 640 wide (the height scaled alike); the sizes
// are the double-precision products truncated, so some widths (1077, for one) give 639.
cv::Size landmarker_input_size(cv::Size frame);

// Milliseconds since `t0` (seconds) at `now` (seconds), truncated, and at least one more than
// `last` so that timestamps strictly increase even when the clock stalls or goes back.
std::int64_t next_timestamp(double now, double t0, std::int64_t last);

}  // namespace zandolo
