// The networks' input pictures: part of the image warped to the input size and scaled to the
// network's value range, in stripes of rows over OpenCV's threads. Any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

// Input pixel (x, y) is `rgb` (CV_8UC3) sampled bilinearly at inverse * (x, y, 1), exactly as
// cv::warpAffine with WARP_INVERSE_MAP and `border` (cv::BorderTypes; zeros for
// BORDER_CONSTANT) gives it in 8 bits, then times `scale` plus `offset`. Returns `size`
// CV_32FC3.
cv::Mat warp_to_input(const cv::Mat& rgb, const cv::Matx23d& inverse, cv::Size size, int border, double scale,
                      double offset);

}  // namespace zandolo
