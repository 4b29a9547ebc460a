#include "engine/mask_blur.h"

#include <algorithm>

#include <opencv2/core/softfloat.hpp>

#include "kernels/kernels.h"

namespace zandolo {
namespace {

// OpenCV derives sigma from the kernel size n as 0.3 · ((n - 1) / 2 - 1) + 0.8, that is
// SIGMA_PER_TAP · n + SIGMA_AT_NO_TAPS; the taps below are counted in half steps, which puts
// a quarter into the exponent's -1/2.
constexpr double SIGMA_PER_TAP = 0.15, SIGMA_AT_NO_TAPS = 0.35;
constexpr double HALF_STEP_EXPONENT = -0.5 / 4;

}  // namespace

std::vector<int> gaussian_kernel_8u(int n) {
  CV_Assert(n > 0 && n % 2 == 1);
  // OpenCV computes the kernel in software floating point, so every machine gets the same
  // weights; the small sizes come from a fixed table.
  std::vector<cv::softdouble> k(n);
  if (n <= 7) {
    static const double small[4][7] = {{1},
                                       {0.25, 0.5, 0.25},
                                       {0.0625, 0.25, 0.375, 0.25, 0.0625},
                                       {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125}};
    for (int i = 0; i < n; ++i) k[i] = cv::softdouble(small[n / 2][i]);
  } else {
    const cv::softdouble sigma = cv::mulAdd(cv::softdouble(n), cv::softdouble(SIGMA_PER_TAP),
                                            cv::softdouble(SIGMA_AT_NO_TAPS));
    const cv::softdouble scale2 = cv::softdouble(HALF_STEP_EXPONENT) / (sigma * sigma);
    const int half = n / 2;
    std::vector<cv::softdouble> v(half);
    cv::softdouble sum = cv::softdouble::zero();
    for (int i = 0, x = 1 - n; i < half; ++i, x += 2) {
      v[i] = cv::exp(cv::softdouble(x * x) * scale2);
      sum += v[i];
    }
    sum = sum * cv::softdouble(2) + cv::softdouble::one();
    const cv::softdouble mul = cv::softdouble::one() / sum;
    for (int i = 0; i < half; ++i) k[i] = k[n - 1 - i] = v[i] * mul;
    k[half] = mul;
  }
  // To 8 fraction bits with the rounding error carried from the outside in; the centre takes
  // what is left so the weights sum to exactly 1.
  std::vector<int> w(n);
  const cv::softdouble unit(256);
  cv::softdouble err = cv::softdouble::zero();
  int sum = 0;
  for (int i = 0; i < n / 2; ++i) {
    const cv::softdouble adj = k[i] * unit + err;
    const int v = cvRound(adj);
    err = adj - cv::softdouble(v);
    w[i] = w[n - 1 - i] = v;
    sum += 2 * v;
  }
  w[n / 2] = 256 - sum;
  return w;
}

namespace {

// The taps of a symmetric kernel that weigh anything, as mirrored pairs at `dist` pixels from
// the centre: the weights are whole numbers summing to 256, so however wide the kernel, at
// most 128 pairs are left.
struct Taps {
  int centre;
  std::vector<int> dist;
  std::vector<ushort> weight16;
  std::vector<float> weight32;
};

Taps taps(int ksize) {
  const std::vector<int> k = gaussian_kernel_8u(ksize);
  const int r = ksize / 2;
  Taps t{k[r], {}, {}, {}};
  for (int i = 0; i < r; ++i) {
    if (k[i] == 0) continue;
    t.dist.push_back(r - i);
    t.weight16.push_back(static_cast<ushort>(k[i]));
    t.weight32.push_back(static_cast<float>(k[i]));
  }
  return t;
}

// The reflected border repeats every period(n) pixels, so a tap is read at its distance
// modulo the period: a kernel wider than the picture costs no more than its weighed taps.
int period(int n) { return n > 1 ? 2 * (n - 1) : 1; }

// How far past either end of a line of period `p` the taps reach.
int reach(const Taps& t, int p) {
  int margin = 0;
  for (int d : t.dist) margin = std::max(margin, d % p);
  return margin;
}

// The most kernel weight that any position along a line of `occupied` flags gathers from the
// occupied ones.
long long most_weight_on(const std::vector<uchar>& occupied, const Taps& t) {
  const int n = static_cast<int>(occupied.size()), p = period(n);
  const int margin = reach(t, p);
  // The line with its reflected borders, so a tap is one lookup.
  std::vector<uchar> ext(n + 2 * static_cast<size_t>(margin));
  for (size_t i = 0; i < ext.size(); ++i)
    ext[i] = occupied[cv::borderInterpolate(static_cast<int>(i) - margin, n, cv::BORDER_REFLECT_101)];
  long long most = 0;
  for (int i = 0; i < n; ++i) {
    long long sum = occupied[i] * t.centre;
    for (size_t j = 0; j < t.dist.size(); ++j)
      sum += (ext[margin + i - t.dist[j] % p] + ext[margin + i + t.dist[j] % p]) * t.weight16[j];
    most = std::max(most, sum);
  }
  return most;
}

// The rows of `src` blurred into 16-bit values with 8 fraction bits, held in CV_32F. The sums
// are exact integers, so the order of the passes and of the taps does not change the result.
cv::Mat blur_rows(const cv::Mat& src, const Taps& t) {
  const int w = src.cols, h = src.rows, p = period(w);
  const size_t n = t.dist.size();
  const int margin = reach(t, p);
  const int wide = w + 2 * margin;
  std::vector<int> col(wide);
  for (int i = 0; i < wide; ++i) col[i] = cv::borderInterpolate(i - margin, w, cv::BORDER_REFLECT_101);
  // Where each pair's pixels before and after lie in the extended row.
  std::vector<int> lo(n), hi(n);
  for (size_t j = 0; j < n; ++j) {
    lo[j] = margin - t.dist[j] % p;
    hi[j] = margin + t.dist[j] % p;
  }
  std::vector<ushort> ext(wide);
  cv::Mat rows(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    const uchar* s = src.ptr<uchar>(y);
    for (int i = 0; i < wide; ++i) ext[i] = s[col[i]];
    kernels().blur_row(ext.data(), margin, lo.data(), hi.data(), t.weight16.data(), n, t.centre,
                       rows.ptr<float>(y), 0, w);
  }
  return rows;
}

// The columns of the row-blurred values, to 8 bits: each product is below 2^24 and so is every
// partial sum, which keeps the single-precision arithmetic exact. 16 fraction bits, rounded
// half up.
cv::Mat blur_columns(const cv::Mat& rows, const Taps& t) {
  const int w = rows.cols, h = rows.rows, p = period(h);
  const size_t n = t.dist.size();
  const int margin = reach(t, p);
  // Row pointers for y from -margin on, the borders reflected.
  std::vector<const float*> row_ptr(h + 2 * static_cast<size_t>(margin));
  for (size_t i = 0; i < row_ptr.size(); ++i)
    row_ptr[i] = rows.ptr<float>(cv::borderInterpolate(static_cast<int>(i) - margin, h, cv::BORDER_REFLECT_101));
  const auto row_at = [&](int y) { return row_ptr[y + margin]; };
  std::vector<const float*> lo(n), hi(n);
  cv::Mat dst(rows.size(), CV_8U);
  for (int y = 0; y < h; ++y) {
    const float* mid = rows.ptr<float>(y);
    for (size_t j = 0; j < n; ++j) {
      lo[j] = row_at(y - t.dist[j] % p);
      hi[j] = row_at(y + t.dist[j] % p);
    }
    kernels().blur_column(mid, lo.data(), hi.data(), t.weight32.data(), n, static_cast<float>(t.centre),
                          dst.ptr<uchar>(y), 0, w);
  }
  return dst;
}

}  // namespace

cv::Mat gaussian_blur_8u(const cv::Mat& src, int ksize) {
  CV_Assert(src.type() == CV_8U && ksize % 2 == 1 && ksize > 0);
  if (src.empty()) return cv::Mat(src.size(), CV_8U);
  const Taps t = taps(ksize);
  return blur_columns(blur_rows(src, t), t);
}

int gaussian_blur_8u_peak(const cv::Mat& mask, int ksize) {
  CV_Assert(mask.type() == CV_8U && ksize % 2 == 1 && ksize > 0);
  if (mask.empty()) return 0;
  std::vector<uchar> cols(mask.cols, 0), rows(mask.rows, 0);
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (m[x]) cols[x] = rows[y] = 1;
  }
  // A row-blurred value gathers at most 255 times the weight on occupied columns, and the
  // column pass at most that times the weight on occupied rows; the rounding as the blur's.
  const Taps t = taps(ksize);
  const long long most = 255 * most_weight_on(cols, t) * most_weight_on(rows, t);
  return static_cast<int>(std::min(255LL, (most + 32768) >> 16));
}

}  // namespace zandolo
