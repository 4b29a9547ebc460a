// How a camera frame is handed to the face landmarker: the size of its reduced copy and its
// video timestamp. Pure; any thread.
#pragma once

#include <chrono>

#include <opencv2/core.hpp>

namespace zandolo {

// Frames wider than 640 pixels are reduced to 640 wide (the height scaled alike); the sizes
// are the double-precision products truncated, so some widths (1077, for one) give 639.
cv::Size landmarker_input_size(cv::Size frame);

// The video timestamp of a frame seen `elapsed` after the stream began: whole milliseconds,
// truncated, and at least one more than `last`, so that timestamps strictly increase even for
// frames within one millisecond of each other.
std::chrono::milliseconds next_timestamp(std::chrono::steady_clock::duration elapsed,
                                         std::chrono::milliseconds last);

}  // namespace zandolo
