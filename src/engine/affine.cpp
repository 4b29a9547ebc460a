#include "engine/affine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/warp.h"

namespace zandolo {
namespace {

// The warp steps through the source in 1/1024 pixels held in 32-bit integers, which reach
// 2^21 pixels; the margin covers the rounding of the matrix.
constexpr double MAX_SOURCE_REACH = (1 << 21) - (1 << 12);

// Whether the warp can sample every pixel of `r` within its integer range: not when M
// squeezes the picture into a sliver so thin that neighbouring output pixels lie hundreds of
// source pixels apart. Such a sliver, a pixel or two thick at most, is not drawn.
bool samplable(const cv::Mat& M, cv::Rect r) {
  cv::Matx23d m;
  M.convertTo(cv::Mat(2, 3, CV_64F, m.val), CV_64F);
  m(0, 2) -= r.x;
  m(1, 2) -= r.y;
  const double det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  if (det == 0) return true;  // the warp then samples one source point everywhere
  const cv::Matx22d inv = cv::Matx22d(m(1, 1), -m(0, 1), -m(1, 0), m(0, 0)) * (1 / det);
  for (int i = 0; i < 2; ++i) {
    const double origin = -inv(i, 0) * m(0, 2) - inv(i, 1) * m(1, 2);
    if (!(std::abs(inv(i, 0)) * r.width + std::abs(inv(i, 1)) * r.height + std::abs(origin) <= MAX_SOURCE_REACH))
      return false;
  }
  return true;
}

}  // namespace

cv::Mat affine(double tx, double ty, double angle, double sx, double sy, double cx, double cy) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double a = c * sx, b = -s * sy, d = s * sx, e = c * sy;
  cv::Mat M(2, 3, CV_32F);
  M.at<float>(0, 0) = static_cast<float>(a);
  M.at<float>(0, 1) = static_cast<float>(b);
  M.at<float>(0, 2) = static_cast<float>(tx - a * cx - b * cy);
  M.at<float>(1, 0) = static_cast<float>(d);
  M.at<float>(1, 1) = static_cast<float>(e);
  M.at<float>(1, 2) = static_cast<float>(ty - d * cx - e * cy);
  return M;
}

cv::Mat apply(const cv::Mat& M, const cv::Mat& pts) {
  cv::Mat flat;
  pts.convertTo(flat, CV_32F);
  flat = flat.isContinuous() ? flat : flat.clone();
  const int n = static_cast<int>(flat.total() * flat.channels() / 2);
  const float* p = flat.ptr<float>();
  cv::Mat m;
  M.convertTo(m, CV_32F);
  const float* r0 = m.ptr<float>(0);
  const float* r1 = m.ptr<float>(1);
  cv::Mat out(n, 2, CV_32F);
  for (int i = 0; i < n; ++i) {
    const float x = p[2 * i], y = p[2 * i + 1];
    out.at<float>(i, 0) = r0[0] * x + r0[1] * y + r0[2];
    out.at<float>(i, 1) = r1[0] * x + r1[1] * y + r1[2];
  }
  return out;
}

cv::Rect warp_bounds(const cv::Mat& M, cv::Size src, cv::Size dst) {
  const float w = static_cast<float>(src.width), h = static_cast<float>(src.height);
  const cv::Mat c = apply(M, cv::Mat(4, 2, CV_32F, std::array<float, 8>{0, 0, w, 0, 0, h, w, h}.data()));
  if (!cv::checkRange(M) || !cv::checkRange(c)) return {};
  float lx = c.at<float>(0, 0), hx = lx, ly = c.at<float>(0, 1), hy = ly;
  for (int i = 1; i < 4; ++i) {
    lx = std::min(lx, c.at<float>(i, 0));
    hx = std::max(hx, c.at<float>(i, 0));
    ly = std::min(ly, c.at<float>(i, 1));
    hy = std::max(hy, c.at<float>(i, 1));
  }
  // Clipped before the conversion to int, so that corners far outside convert safely; an end
  // beyond the destination leaves nothing either way.
  const auto clip = [](float v, int hi) { return static_cast<int>(std::clamp(v, 0.f, static_cast<float>(hi))); };
  const int x0 = clip(std::floor(lx), dst.width), y0 = clip(std::floor(ly), dst.height);
  const int x1 = clip(std::ceil(hx), dst.width), y1 = clip(std::ceil(hy), dst.height);
  if (x1 <= x0 || y1 <= y0) return {};
  const cv::Rect r(x0, y0, x1 - x0, y1 - y0);
  return samplable(M, r) ? r : cv::Rect();
}

cv::Rect blend_warp(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src_rgb, const cv::Mat& src_a,
                    const cv::Mat& M, const ComposeInto* into) {
  const cv::Rect r = warp_bounds(M, src_a.size(), dst_a.size());
  if (r.empty()) return r;
  cv::Mat src;
  cv::merge(std::vector<cv::Mat>{src_rgb, src_a}, src);
  const std::vector<cv::Vec2i> spans = alpha_spans(src_a);
  warp_blend(dst_rgb, dst_a, src, M, r, false, &spans, nullptr, into);
  return r;
}

}  // namespace zandolo
