#include "capture/area_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/area_scale_avx2.h"
#include "platform/cpu.h"

// Every value is cv::resize's own float sum, term by term in its order: this file is built
// without contracting a·b + c into one fused multiply-add (see src/CMakeLists.txt), which
// would round differently.

namespace zandolo {
namespace {

// Source rows at a time in the plain horizontal pass: one per lane of a 128-bit vector.
constexpr int PLAIN_ROWS = 4;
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

// The horizontal pass of PLAIN_ROWS source rows at once: the plain twin of area_rows_avx2,
// with the same arguments and scratch sizes for four rows.
void area_rows(const uchar* const* rows, int bytes, const int* pixel, const float* weight, int taps, int width,
               uchar* columns, float* values, float* const* sums) {
  int b = 0;
  for (; b + 16 <= bytes; b += 16) {
    cv::v_uint8x16 a[4], p[4];
    for (int r = 0; r < 4; ++r) a[r] = cv::v_load(rows[r] + b);
    cv::v_zip(a[0], a[1], p[0], p[1]);
    cv::v_zip(a[2], a[3], p[2], p[3]);
    cv::v_uint16x8 q[4];
    cv::v_zip(cv::v_reinterpret_as_u16(p[0]), cv::v_reinterpret_as_u16(p[2]), q[0], q[1]);
    cv::v_zip(cv::v_reinterpret_as_u16(p[1]), cv::v_reinterpret_as_u16(p[3]), q[2], q[3]);
    for (int k = 0; k < 4; ++k) cv::v_store(columns + (b + 4 * k) * 4, cv::v_reinterpret_as_u8(q[k]));
  }
  for (; b < bytes; ++b)
    for (int r = 0; r < 4; ++r) columns[b * 4 + r] = rows[r][b];

  auto column = [](const uchar* c) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(c))); };
  for (int d = 0; d < width; ++d) {
    cv::v_float32x4 s0 = cv::v_setzero_f32(), s1 = s0, s2 = s0;
    for (int t = d * taps; t < (d + 1) * taps; ++t) {
      const uchar* c = columns + pixel[t] * 12;
      const cv::v_float32x4 w = cv::v_setall_f32(weight[t]);
      s0 = s0 + column(c) * w;
      s1 = s1 + column(c + 4) * w;
      s2 = s2 + column(c + 8) * w;
    }
    cv::v_store(values + d * 12, s0);
    cv::v_store(values + d * 12 + 4, s1);
    cv::v_store(values + d * 12 + 8, s2);
  }

  const int n = width * CHANNELS;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    cv::v_float32x4 v[4], o[4];
    for (int i = 0; i < 4; ++i) v[i] = cv::v_load(values + (j + i) * 4);
    cv::v_transpose4x4(v[0], v[1], v[2], v[3], o[0], o[1], o[2], o[3]);
    for (int r = 0; r < 4; ++r) cv::v_store(sums[r] + j, o[r]);
  }
  for (; j < n; ++j)
    for (int r = 0; r < 4; ++r) sums[r][j] = values[j * 4 + r];
}

// The vertical pass of one destination row from value `j` on: the plain twin of
// area_blend_avx2, finishing any row.
void area_blend(const float* const* rows, const float* beta, int count, int j, int n, uchar* dst) {
  for (; j + 8 <= n; j += 8) {
    const cv::v_float32x4 b0 = cv::v_setall_f32(beta[0]);
    cv::v_float32x4 lo = cv::v_load(rows[0] + j) * b0, hi = cv::v_load(rows[0] + j + 4) * b0;
    for (int k = 1; k < count; ++k) {
      const cv::v_float32x4 bk = cv::v_setall_f32(beta[k]);
      lo = lo + cv::v_load(rows[k] + j) * bk;
      hi = hi + cv::v_load(rows[k] + j + 4) * bk;
    }
    cv::v_pack_u_store(dst + j, cv::v_pack(cv::v_round(lo), cv::v_round(hi)));
  }
  for (; j < n; ++j) {
    float sum = rows[0][j] * beta[0];
    for (int k = 1; k < count; ++k) sum += rows[k][j] * beta[k];
    dst[j] = cv::saturate_cast<uchar>(sum);
  }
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
  const bool wide = platform::wide_kernels();
  const int block = wide ? AREA_WIDE_ROWS : PLAIN_ROWS;
  const int bytes = src.cols * CHANNELS, n = to.width * CHANNELS, ring_rows = y.most + block;

  std::vector<uchar> columns(static_cast<std::size_t>(bytes) * block);
  std::vector<float> values(static_cast<std::size_t>(n) * block);
  std::vector<float> ring(static_cast<std::size_t>(n) * ring_rows);
  auto ring_row = [&](int sy) { return ring.data() + static_cast<std::size_t>(sy % ring_rows) * n; };

  const uchar* in[AREA_WIDE_ROWS];
  float* out[AREA_WIDE_ROWS];
  std::vector<const float*> taken(y.most);
  int next = 0;  // the first source row without sums
  for (int dy = 0; dy < to.height; ++dy) {
    const int first = y.start[dy], count = y.start[dy + 1] - first;
    while (next <= y.index[first + count - 1]) {
      // Rows past the bottom repeat the last one; their sums go unused.
      for (int r = 0; r < block; ++r) {
        in[r] = src.ptr<uchar>(std::min(next + r, src.rows - 1));
        out[r] = ring_row(next + r);
      }
      (wide ? area_rows_avx2 : area_rows)(in, bytes, x.pixel.data(), x.weight.data(), x.count, to.width,
                                          columns.data(), values.data(), out);
      next += block;
    }
    for (int k = 0; k < count; ++k) taken[k] = ring_row(y.index[first + k]);
    uchar* row = dst.ptr<uchar>(dy);
    const int done = wide ? area_blend_avx2(taken.data(), &y.weight[first], count, n, row) : 0;
    area_blend(taken.data(), &y.weight[first], count, done, n, row);
  }
  return dst;
}

}  // namespace zandolo
