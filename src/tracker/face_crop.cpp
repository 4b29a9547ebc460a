#include "tracker/face_crop.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace zandolo {

cv::Mat warp_to_input(const cv::Mat& rgb, const cv::Matx23d& inverse, cv::Size size, int border, double scale,
                      double offset) {
  cv::Mat input(size, CV_32FC3);
  // OpenCV warps a picture this small on one thread. Stripes of about 8k pixels (some 60
  // microseconds) are worth handing to another thread.
  const double stripes = std::clamp(size.area() / 8192.0, 1.0, static_cast<double>(size.height));
  cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
    // The same map for rows from rows.start: warpAffine works out each row's start from y, so
    // shifting the origin by whole rows samples the same points.
    cv::Matx23d m = inverse;
    m(0, 2) += m(0, 1) * rows.start;
    m(1, 2) += m(1, 1) * rows.start;
    cv::Mat part;
    cv::warpAffine(rgb, part, m, cv::Size(size.width, rows.size()), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, border,
                   cv::Scalar::all(0));
    cv::Mat dst = input.rowRange(rows.start, rows.end);
    part.convertTo(dst, CV_32FC3, scale, offset);
  }, stripes);
  return input;
}

}  // namespace zandolo
