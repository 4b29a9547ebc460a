// Area scaling of 8-bit BGR pictures, pixel for pixel what cv::resize with INTER_AREA gives, a
// few times faster for the display timer's preview. Pure; any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

// `src` scaled to `to` with area interpolation; a new array. 8-bit 3-channel pictures made
// smaller by a factor that is not whole on both sides take the fast path; every other case
// (enlargement, whole factors, other types) goes to cv::resize itself. Throws cv::Exception
// where cv::resize would (an empty source or size).
cv::Mat area_scale(const cv::Mat& src, cv::Size to);

}  // namespace zandolo
