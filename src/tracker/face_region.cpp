/*
 * Builds the landmark network's face region, either from a detection or from the previous frame's
 * landmarks, and converts points between region and image; both builders grow the box by
 * REGION_SCALE and level it with level_angle.
 */
#include "tracker/face_region.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zandolo {
namespace {

// MediaPipe's face landmarker: regions are 1.5 times the face's box.
constexpr double REGION_SCALE = 1.5;
constexpr int EYE_OUTER_R = 33;
constexpr int EYE_OUTER_L = 263;

}  // namespace

double level_angle(cv::Point2d from, cv::Point2d to, int width, int height) {
  // y is negated because screen y points down, and pixel sizes keep the angle right on non-square
  // images: a line from (0.4, 0.5) to (0.6, 0.6) in 100 x 100 gives atan2(-10, 20), so 0.46 rad.
  const double a = -std::atan2(-(to.y - from.y) * height, (to.x - from.x) * width);
  // Wraps into [-pi, pi), so pi itself becomes -pi.
  return a - 2 * CV_PI * std::floor((a + CV_PI) / (2 * CV_PI));
}

FaceRegion region_from_detection(const Detection& d, int width, int height) {
  FaceRegion r;
  r.cx = d.box.x + d.box.width / 2.0;
  r.cy = d.box.y + d.box.height / 2.0;
  r.w = d.box.width * REGION_SCALE;
  r.h = d.box.height * REGION_SCALE;
  // at() throws std::out_of_range when there are fewer than two keypoints.
  r.rotation = level_angle(d.keypoints.at(0), d.keypoints.at(1), width, height);
  return r;
}

FaceRegion region_from_landmarks(const std::vector<cv::Point2d>& lm, int width, int height) {
  if (lm.size() <= static_cast<size_t>(EYE_OUTER_L))
    throw std::runtime_error("The face landmark network gives too few landmarks.");
  double x0 = lm[0].x, x1 = lm[0].x, y0 = lm[0].y, y1 = lm[0].y;
  for (const auto& p : lm) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  FaceRegion r;
  r.cx = (x0 + x1) / 2;
  r.cy = (y0 + y1) / 2;
  // Example: in a 640 x 480 image, a box of 0.2 x 0.3 (128 x 144 pixels) gives side 144, w 0.3375
  // and h 0.45.
  const double side = std::max((x1 - x0) * width, (y1 - y0) * height);
  r.w = side / width * REGION_SCALE;
  r.h = side / height * REGION_SCALE;
  r.rotation = level_angle(lm[EYE_OUTER_R], lm[EYE_OUTER_L], width, height);
  return r;
}

cv::Matx23d region_to_image(const FaceRegion& r, int width, int height, cv::Size input) {
  const double c = std::cos(r.rotation), s = std::sin(r.rotation);
  const double sw = r.w * width, sh = r.h * height;
  const double ax = sw / input.width, ay = sh / input.height;
  const double cx = r.cx * width, cy = r.cy * height;
  // The input's centre lands on the region's centre; columns scale by ax, rows by ay, and both
  // turn by the rotation.
  return {c * ax, -s * ay, cx - c * sw / 2 + s * sh / 2,
          s * ax, c * ay, cy - s * sw / 2 - c * sh / 2};
}

cv::Point2d project_to_image(cv::Point2d p, const FaceRegion& r) {
  const double x = p.x - 0.5, y = p.y - 0.5;
  const double c = std::cos(r.rotation), s = std::sin(r.rotation);
  return {(c * x - s * y) * r.w + r.cx, (s * x + c * y) * r.h + r.cy};
}

}  // namespace zandolo
