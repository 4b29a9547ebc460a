#include "gui/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace zandolo {

namespace {

const cv::Vec3f CARD_BGR{42, 36, 27};  // "#1b242a"

// The floor or the ceiling of `exact` (at least 1), whichever gives ratio(side) nearer to `aspect`.
template <typename Ratio>
int nearer_side(double exact, double aspect, Ratio ratio) {
  const int lo = std::max(1, static_cast<int>(std::floor(exact)));
  const int hi = std::max(1, static_cast<int>(std::ceil(exact)));
  return std::abs(ratio(lo) - aspect) <= std::abs(ratio(hi) - aspect) ? lo : hi;
}

// How much source sample `src` adds to destination sample `dst` when `n` samples are reduced
// to `m` by area averaging, as OpenCV's INTER_AREA weighs them: destination d averages the
// source span [d * n / m, (d + 1) * n / m), samples partly inside it by the part inside.
struct AreaTap {
  int src, dst;
  double weight;
};

// The taps of a reduction, by destination and then by source: the source of each tap is never
// before the one of the tap ahead of it.
std::vector<AreaTap> area_taps(int n, int m) {
  const double scale = static_cast<double>(n) / m;
  std::vector<AreaTap> taps;
  for (int d = 0; d < m; ++d) {
    const double lo = d * scale, hi = std::min<double>(n, lo + scale);
    for (int s = static_cast<int>(lo); s < hi; ++s) {
      const double inside = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
      if (inside > 1e-9) taps.push_back({s, d, inside / (hi - lo)});
    }
  }
  return taps;
}

// `bgra` with its colour premultiplied by alpha, in float, reduced to `size` (no larger than
// the picture) by area averaging, one source row at a time: no full-size float copy is made.
cv::Mat premultiplied_area(const cv::Mat& bgra, cv::Size size) {
  const std::vector<AreaTap> xs = area_taps(bgra.cols, size.width), ys = area_taps(bgra.rows, size.height);
  std::vector<cv::Vec4d> sum(static_cast<std::size_t>(size.area())), row(size.width);
  auto ty = ys.begin();
  for (int y = 0; y < bgra.rows; ++y) {
    std::fill(row.begin(), row.end(), cv::Vec4d::all(0));
    const cv::Vec4b* p = bgra.ptr<cv::Vec4b>(y);
    for (const AreaTap& t : xs) {
      const cv::Vec4b v = p[t.src];
      const double a = v[3] / 255.0;
      row[t.dst] += t.weight * cv::Vec4d(v[0] * a, v[1] * a, v[2] * a, v[3]);
    }
    for (; ty != ys.end() && ty->src == y; ++ty) {
      cv::Vec4d* out = &sum[static_cast<std::size_t>(ty->dst) * size.width];
      for (int x = 0; x < size.width; ++x) out[x] += ty->weight * row[x];
    }
  }
  cv::Mat pm(size, CV_32FC4);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) pm.at<cv::Vec4f>(y, x) = sum[static_cast<std::size_t>(y) * size.width + x];
  }
  return pm;
}

}  // namespace

cv::Size thumb_size(cv::Size picture) {
  if (picture.width <= THUMB_FIT && picture.height <= THUMB_FIT) return picture;
  const double aspect = static_cast<double>(picture.width) / picture.height;
  if (aspect <= 1) {
    return {nearer_side(THUMB_FIT * aspect, aspect, [](int w) { return w / double(THUMB_FIT); }), THUMB_FIT};
  }
  return {THUMB_FIT, nearer_side(THUMB_FIT / aspect, aspect, [](int h) { return double(THUMB_FIT) / h; })};
}

cv::Point thumb_offset(cv::Size shrunk) {
  return {(THUMB_TILE - shrunk.width) / 2, (THUMB_TILE - shrunk.height) / 2};
}

cv::Mat thumb_tile(const cv::Mat& bgra) {
  CV_Assert(!bgra.empty() && bgra.type() == CV_8UC4);
  const cv::Size size = thumb_size(bgra.size());
  // A bicubic step only weighs 4 x 4 source pixels, so a large reduction goes by area first,
  // down to twice the thumbnail.
  const cv::Size between(std::min(bgra.cols, 2 * size.width), std::min(bgra.rows, 2 * size.height));
  cv::Mat pm = premultiplied_area(bgra, between);
  if (size != pm.size()) cv::resize(pm, pm, size, 0, 0, cv::INTER_CUBIC);

  cv::Mat tile(THUMB_TILE, THUMB_TILE, CV_8UC3, cv::Scalar(CARD_BGR[0], CARD_BGR[1], CARD_BGR[2]));
  const cv::Point at = thumb_offset(size);
  for (int y = 0; y < size.height; ++y) {
    const cv::Vec4f* p = pm.ptr<cv::Vec4f>(y);
    cv::Vec3b* out = tile.ptr<cv::Vec3b>(at.y + y) + at.x;
    for (int x = 0; x < size.width; ++x) {
      const float a = std::clamp(p[x][3] / 255.f, 0.f, 1.f);
      for (int c = 0; c < 3; ++c) {
        out[x][c] = cv::saturate_cast<uchar>(std::clamp(p[x][c], 0.f, 255.f) + CARD_BGR[c] * (1 - a));
      }
    }
  }
  return tile;
}

}  // namespace zandolo
