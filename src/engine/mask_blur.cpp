#include "engine/mask_blur.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/softfloat.hpp>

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

cv::Mat gaussian_blur_8u(const cv::Mat& src, int ksize) {
  CV_Assert(src.type() == CV_8U && ksize % 2 == 1 && ksize > 0);
  const int w = src.cols, h = src.rows, r = ksize / 2;
  cv::Mat dst(src.size(), CV_8U);
  if (src.empty()) return dst;
  const std::vector<int> k = gaussian_kernel_8u(ksize);

  // Rows first, each into 16-bit values with 8 fraction bits; the sums are exact integers,
  // so the order of the two passes does not change the result.
  std::vector<int> col(w + 2 * r);
  for (int x = -r; x < w + r; ++x) col[x + r] = cv::borderInterpolate(x, w, cv::BORDER_REFLECT_101);
  const int wide = w + 2 * r;
  std::vector<ushort> ext(wide);
  cv::Mat rows(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    const uchar* s = src.ptr<uchar>(y);
    for (int i = 0; i < wide; ++i) ext[i] = s[col[i]];
    float* o = rows.ptr<float>(y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      // The kernel is symmetric: mirrored taps share a multiplication. No partial sum exceeds
      // the whole, 255 · 256, so 16 bits hold them all.
      cv::v_uint16x8 acc = cv::v_mul_wrap(cv::v_load(&ext[x + r]), cv::v_setall_u16(static_cast<ushort>(k[r])));
      for (int i = 0; i < r; ++i)
        acc += cv::v_mul_wrap(cv::v_load(&ext[x + i]) + cv::v_load(&ext[x + ksize - 1 - i]),
                              cv::v_setall_u16(static_cast<ushort>(k[i])));
      cv::v_uint32x4 lo, hi;
      cv::v_expand(acc, lo, hi);
      cv::v_store(o + x, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)));
      cv::v_store(o + x + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)));
    }
    for (; x < w; ++x) {
      int acc = 0;
      for (int i = 0; i < ksize; ++i) acc += ext[x + i] * k[i];
      o[x] = static_cast<float>(acc);
    }
  }
  // Then columns: each product is below 2^24 and so is every partial sum, which keeps the
  // single-precision arithmetic exact. 16 fraction bits, rounded half up.
  std::vector<const float*> in(ksize);
  for (int y = 0; y < h; ++y) {
    for (int j = 0; j < ksize; ++j)
      in[j] = rows.ptr<float>(cv::borderInterpolate(y + j - r, h, cv::BORDER_REFLECT_101));
    uchar* o = dst.ptr<uchar>(y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const cv::v_float32x4 kr = cv::v_setall_f32(static_cast<float>(k[r]));
      cv::v_float32x4 a0 = cv::v_fma(cv::v_load(in[r] + x), kr, cv::v_setall_f32(32768.f));
      cv::v_float32x4 a1 = cv::v_fma(cv::v_load(in[r] + x + 4), kr, cv::v_setall_f32(32768.f));
      for (int j = 0; j < r; ++j) {
        const cv::v_float32x4 kj = cv::v_setall_f32(static_cast<float>(k[j]));
        const float* lo = in[j] + x;
        const float* hi = in[ksize - 1 - j] + x;
        a0 = cv::v_fma(cv::v_load(lo) + cv::v_load(hi), kj, a0);
        a1 = cv::v_fma(cv::v_load(lo + 4) + cv::v_load(hi + 4), kj, a1);
      }
      const cv::v_int32x4 q0 = cv::v_shr<16>(cv::v_trunc(a0)), q1 = cv::v_shr<16>(cv::v_trunc(a1));
      cv::v_pack_u_store(o + x, cv::v_pack(q0, q1));
    }
    for (; x < w; ++x) {
      float acc = 32768.f;
      for (int j = 0; j < ksize; ++j) acc += in[j][x] * static_cast<float>(k[j]);
      o[x] = cv::saturate_cast<uchar>(static_cast<int>(acc) >> 16);
    }
  }
  return dst;
}

}  // namespace zandolo
