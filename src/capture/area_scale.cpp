#include "capture/area_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kernels/kernels.h"

// Every value is cv::resize's own float sum, term by term in its order (the kernels add them),
// and its taps are worked out as cv::resize works them out: this file is built without
// contracting a·b + c into one fused multiply-add (see src/CMakeLists.txt), which would round
// differently.

namespace zandolo {
namespace {

constexpr int CHANNELS = 3;

// Which source pixels (or rows) make destination pixel d, and with what weights: taps
// start[d] .. start[d + 1] - 1, in the order they are added. The weights are cv::resize's:
// the overlap of each source cell with the destination cell over the destination cell's
// width, worked out in double and stored as float; overlaps within 1/1000 are left out.
struct Taps {
  std::vector<int> index;
  std::vector<float> weight;
  std::vector<int> start{0};
  int most = 0;  // the most taps of any destination pixel
};

Taps area_taps(int from, int to) {
  const double scale = 1.0 / (static_cast<double>(to) / from);
  Taps taps;
  auto add = [&](int i, double w) {
    taps.index.push_back(i);
    taps.weight.push_back(static_cast<float>(w));
  };
  for (int d = 0; d < to; ++d) {
    const double f1 = d * scale, f2 = f1 + scale, cell = std::min(scale, from - f1);
    const int s2 = std::min(static_cast<int>(std::floor(f2)), from - 1);
    const int s1 = std::min(static_cast<int>(std::ceil(f1)), s2);
    if (s1 - f1 > 1e-3) add(s1 - 1, (s1 - f1) / cell);
    for (int s = s1; s < s2; ++s) add(s, 1.0 / cell);
    if (f2 - s2 > 1e-3) add(s2, std::min(std::min(f2 - s2, 1.0), cell) / cell);
    taps.start.push_back(static_cast<int>(taps.index.size()));
    taps.most = std::max(taps.most, taps.start[d + 1] - taps.start[d]);
  }
  return taps;
}

// The taps of each destination pixel padded to the same count with weight 0 on the last
// real pixel: adding 0 leaves every sum as it was, and the loops run without ragged ends.
struct EvenTaps {
  std::vector<int> pixel;
  std::vector<float> weight;
  int count;
};

EvenTaps even_taps(const Taps& taps) {
  EvenTaps even{{}, {}, taps.most};
  for (std::size_t d = 0; d + 1 < taps.start.size(); ++d) {
    for (int t = taps.start[d]; t < taps.start[d] + taps.most; ++t) {
      const bool real = t < taps.start[d + 1];
      even.pixel.push_back(taps.index[real ? t : taps.start[d + 1] - 1]);
      even.weight.push_back(real ? taps.weight[t] : 0.f);
    }
  }
  return even;
}

// cv::resize's own area path runs in every other case; its whole-factor and enlarging paths
// add in integers or interpolate, which this file does not copy.
bool takes_fast_path(const cv::Mat& src, cv::Size to) {
  if (src.type() != CV_8UC3 || src.empty() || to.width <= 0 || to.height <= 0 || to == src.size()) return false;
  const double sx = 1.0 / (static_cast<double>(to.width) / src.cols);
  const double sy = 1.0 / (static_cast<double>(to.height) / src.rows);
  if (sx < 1 || sy < 1) return false;
  auto whole = [](double s) { return std::abs(s - cv::saturate_cast<int>(s)) < DBL_EPSILON; };
  return !(whole(sx) && whole(sy));
}

}  // namespace

// Each source row's horizontal sums are made once, a block of rows at a time, into a ring of
// rows that holds every row a destination row still needs; cv::resize makes a row shared by
// two destination rows twice, with the same result.
cv::Mat area_scale(const cv::Mat& src, cv::Size to) {
  cv::Mat dst;
  if (!takes_fast_path(src, to)) {
    cv::resize(src, dst, to, 0, 0, cv::INTER_AREA);
    return dst;
  }
  dst.create(to, CV_8UC3);
  const EvenTaps x = even_taps(area_taps(src.cols, to.width));
  const Taps y = area_taps(src.rows, to.height);
  const int bytes = src.cols * CHANNELS, n = to.width * CHANNELS, ring_rows = y.most + AREA_ROWS;

  std::vector<uchar> columns(static_cast<std::size_t>(bytes) * AREA_ROWS);
  std::vector<float> values(static_cast<std::size_t>(n) * AREA_ROWS);
  std::vector<float> ring(static_cast<std::size_t>(n) * ring_rows);
  auto ring_row = [&](int sy) { return ring.data() + static_cast<std::size_t>(sy % ring_rows) * n; };

  const uchar* in[AREA_ROWS];
  float* out[AREA_ROWS];
  std::vector<const float*> taken(y.most);
  int next = 0;  // the first source row without sums
  for (int dy = 0; dy < to.height; ++dy) {
    const int first = y.start[dy], count = y.start[dy + 1] - first;
    while (next <= y.index[first + count - 1]) {
      // Rows past the bottom repeat the last one; their sums go unused.
      for (int r = 0; r < AREA_ROWS; ++r) {
        in[r] = src.ptr<uchar>(std::min(next + r, src.rows - 1));
        out[r] = ring_row(next + r);
      }
      kernels().area_rows(in, bytes, x.pixel.data(), x.weight.data(), x.count, to.width, columns.data(),
                          values.data(), out);
      next += AREA_ROWS;
    }
    for (int k = 0; k < count; ++k) taken[k] = ring_row(y.index[first + k]);
    kernels().area_blend(taken.data(), &y.weight[first], count, dst.ptr<uchar>(dy), 0, n);
  }
  return dst;
}

}  // namespace zandolo
