#include "library/background.h"

#include <opencv2/imgproc.hpp>

namespace zandolo {

cv::Mat remove_background(const cv::Mat& bgr) {
  const int h = bgr.rows, w = bgr.cols;

  // One mask shared by the four fills, so the background is the union of the corner regions.
  // A fill that only marks the mask leaves the picture as it is, so it needs no copy of it.
  cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8U);
  cv::Mat picture = bgr;
  const cv::Scalar diff(18, 18, 18);
  const int flags = 4 | cv::FLOODFILL_MASK_ONLY | (255 << 8);
  for (const cv::Point seed : {cv::Point(0, 0), cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Point(w - 1, h - 1)}) {
    cv::floodFill(picture, mask, seed, cv::Scalar(0, 0, 0), nullptr, diff, diff, flags);
  }
  const cv::Mat background = mask(cv::Rect(1, 1, w, h));
  const double share = static_cast<double>(cv::countNonZero(background)) / (static_cast<double>(h) * w);

  cv::Mat alpha(h, w, CV_8U, cv::Scalar(255));
  // A background that is nearly everything is more likely the object itself.
  if (share < 0.9) alpha.setTo(0, background);
  cv::GaussianBlur(alpha, alpha, cv::Size(3, 3), 0);
  cv::Mat out(h, w, CV_8UC4);
  const int from_to[] = {0, 0, 1, 1, 2, 2, 3, 3};
  const cv::Mat sources[] = {bgr, alpha};
  cv::mixChannels(sources, 2, &out, 1, from_to, 4);
  return out;
}

}  // namespace zandolo
