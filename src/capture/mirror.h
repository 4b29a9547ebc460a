// The camera frame mirrored left to right, the way users expect to see themselves. Any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

// `frame` mirrored left to right into a new array: exactly what cv::flip(frame, out, 1) gives,
// 8-bit 3-channel frames several times faster. Throws what cv::flip throws for an empty one.
cv::Mat mirrored(const cv::Mat& frame);

}  // namespace zandolo
