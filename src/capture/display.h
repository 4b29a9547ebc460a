// What the display timer shows: the preview picture and the status line. Pure; any thread.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "capture/shared.h"

namespace zandolo {

// The size of the preview picture for a frame of `full` pixels in a preview area of `area`:
// scaled by the smaller of area width / width and area height / height (never capped at 1),
// each side truncated toward zero; in 800 x 450, 1280 x 720 gives 800 x 450 and 720 x 1280
// gives 253 x 450. Each side is at least 1.
cv::Size preview_size(cv::Size full, cv::Size area = PREVIEW_AREA);

// `full` (8-bit BGR) scaled to preview_size with area interpolation; a new array.
cv::Mat preview_picture(const cv::Mat& full, cv::Size area = PREVIEW_AREA);

// The status text: the message, and while the camera runs "   |   N fps" after it, with N
// the frame rate rounded to a whole number, halves to the even one (29.5 shows 30, 28.5 28).
std::string status_text(const Shared& shared);

}  // namespace zandolo
