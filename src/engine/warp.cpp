#include "engine/warp.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "engine/warp_avx2.h"
#include "platform/cpu.h"
#if !defined(__GNUC__) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace zandolo {
namespace {

// OpenCV's fixed-point sampling grid: positions in 1/32 pixel, matrix steps in 1/1024.
constexpr int INTER_BITS = 5, TAB = 1 << INTER_BITS, AB_BITS = 10, AB_SCALE = 1 << AB_BITS;
constexpr int ROUND_DELTA = AB_SCALE / TAB / 2;
constexpr int AHEAD = 12;

// Bilinear weights for each 1/32 fraction pair, as OpenCV tabulates them (exact in float).
// The four weights of one fraction pair share a cache line.
struct alignas(64) Quad {
  cv::v_float32x4 w00, w01, w10, w11;
};
static_assert(sizeof(Quad) == 16 * sizeof(float));
struct Weights {
  std::array<Quad, TAB * TAB> q;
  Weights() {
    for (int fy = 0; fy < TAB; ++fy)
      for (int fx = 0; fx < TAB; ++fx) {
        const float ax = fx * (1.f / TAB), ay = fy * (1.f / TAB);
        q[fy * TAB + fx] = {cv::v_setall_f32((1.f - ay) * (1.f - ax)), cv::v_setall_f32((1.f - ay) * ax),
                            cv::v_setall_f32(ay * (1.f - ax)), cv::v_setall_f32(ay * ax)};
      }
  }
};
// The same weights in 1/1024 units, paired for 8-bit samples: (top-left, bottom-left) and
// (top-right, bottom-right), four times over for the four channels.
struct alignas(32) IntQuad {
  cv::v_int16x8 left, right;
};
struct IntWeights {
  std::array<IntQuad, TAB * TAB> q;
  IntWeights() {
    for (int fy = 0; fy < TAB; ++fy)
      for (int fx = 0; fx < TAB; ++fx) {
        const short w00 = (TAB - fy) * (TAB - fx), w01 = (TAB - fy) * fx, w10 = fy * (TAB - fx), w11 = fy * fx;
        q[fy * TAB + fx] = {cv::v_int16x8(w00, w10, w00, w10, w00, w10, w00, w10),
                            cv::v_int16x8(w01, w11, w01, w11, w01, w11, w01, w11)};
      }
  }
};
const IntWeights& int_weights() {
  static const IntWeights w;
  return w;
}

const Weights& weights() {
  static const Weights w;
  return w;
}

inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#endif
}

inline cv::v_float32x4 load_px(const float* p) { return cv::v_load(p); }
inline cv::v_float32x4 load_px(const uchar* p) {
  return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(p)));
}

// Where one output pixel samples the source, in OpenCV's fixed point: the top-left source
// pixel of the 2 x 2 window and the index of its weights.
struct Tap {
  int sx, sy, k;
};
// warpAffine saturates the window's corner to 16 bits; a corner that far out lies off any
// picture either way, so it is left as it is.
CV_ALWAYS_INLINE Tap tap(int X, int Y) {
  X >>= AB_BITS - INTER_BITS;
  Y >>= AB_BITS - INTER_BITS;
  return {X >> INTER_BITS, Y >> INTER_BITS, (Y & (TAB - 1)) * TAB + (X & (TAB - 1))};
}

// Colour in lanes 0..2 and alpha in lane 3 (not yet divided), 0 beyond the source's edges.
// The whole 2 x 2 window inside the source. Float samples are weighed as warpAffine does;
// 8-bit ones in integers, which gives the same values: every product and partial sum of
// 0..255 and a multiple of 1/1024 is exact in single precision.
CV_ALWAYS_INLINE cv::v_float32x4 inner(const float* p, size_t sstep, int k, const Weights& wt, const IntWeights&) {
  const Quad& q = wt.q[k];
  return load_px(p) * q.w00 + load_px(p + 4) * q.w01 + load_px(p + sstep) * q.w10 +
         load_px(p + sstep + 4) * q.w11;
}
CV_ALWAYS_INLINE cv::v_float32x4 inner(const uchar* p, size_t sstep, int k, const Weights&, const IntWeights& iwt) {
  const IntQuad& q = iwt.q[k];
  cv::v_uint8x16 rows, unused;
  cv::v_zip(cv::v_load_low(p), cv::v_load_low(p + sstep), rows, unused);
  cv::v_uint16x8 left, right;
  cv::v_expand(rows, left, right);
  const cv::v_int32x4 sum = cv::v_dotprod(cv::v_reinterpret_as_s16(left), q.left) +
                            cv::v_dotprod(cv::v_reinterpret_as_s16(right), q.right);
  return cv::v_cvt_f32(sum) * cv::v_setall_f32(1.f / (TAB * TAB));
}

template <typename T>
CV_ALWAYS_INLINE cv::v_float32x4 sample(const T* S0, size_t sstep, int w, int h, Tap t, const Weights& wt,
                                        const IntWeights& iwt) {
  if (static_cast<unsigned>(t.sx) < static_cast<unsigned>(w - 1) &&
      static_cast<unsigned>(t.sy) < static_cast<unsigned>(h - 1))
    return inner(S0 + t.sy * sstep + t.sx * 4, sstep, t.k, wt, iwt);
  const Quad& q = wt.q[t.k];
  if (t.sx >= w || t.sx + 1 < 0 || t.sy >= h || t.sy + 1 < 0) return cv::v_setzero_f32();
  auto at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h ? load_px(S0 + y * sstep + x * 4) : cv::v_setzero_f32();
  };
  return at(t.sx, t.sy) * q.w00 + at(t.sx + 1, t.sy) * q.w01 + at(t.sx, t.sy + 1) * q.w10 +
         at(t.sx + 1, t.sy + 1) * q.w11;
}

template <typename T>
void warp_rows(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src, const cv::Matx23d& inv,
               cv::Rect r, bool onto_empty, float alpha_div, const std::vector<cv::Vec2i>* spans,
               std::vector<cv::Vec2i>* dirty) {
  const Weights& wt = weights();
  const IntWeights& iwt = int_weights();
  const int w = src.cols, h = src.rows;
  const size_t sstep = src.step / sizeof(T);
  const T* S0 = src.ptr<T>();
  const cv::v_float32x4 one = cv::v_setall_f32(1.f), div = cv::v_setall_f32(alpha_div);

  // The 8-bit picture is only ever drawn onto empty layers, the float patches only blended.
  const bool wide = (std::is_same_v<T, uchar> ? onto_empty : !onto_empty) && platform::wide_kernels();
  std::vector<int> adelta(r.width), bdelta(r.width);
  for (int x = 0; x < r.width; ++x) {
    adelta[x] = cvRound(inv(0, 0) * x * AB_SCALE);
    bdelta[x] = cvRound(inv(1, 0) * x * AB_SCALE);
  }
  for (int y = 0; y < r.height; ++y) {
    const int X0 = cvRound((inv(0, 1) * y + inv(0, 2)) * AB_SCALE) + ROUND_DELTA;
    const int Y0 = cvRound((inv(1, 1) * y + inv(1, 2)) * AB_SCALE) + ROUND_DELTA;
    float* D = dst_rgb.ptr<float>(r.y + y) + 3 * r.x;
    float* A = dst_a.ptr<float>(r.y + y) + r.x;
    auto tap_at = [&](int x) { return tap(X0 + adelta[x], Y0 + bdelta[x]); };
    // A window on transparent pixels only gives colour 0 and alpha 0 exactly: skip the ends
    // of the row where the picture is clear.
    auto clear = [&](int x) {
      const Tap t = tap_at(x);
      for (int row : {t.sy, t.sy + 1}) {
        if (row < 0 || row >= h) continue;
        const cv::Vec2i& s = (*spans)[row];
        if (t.sx + 1 >= s[0] && t.sx < s[1]) return false;
      }
      return true;
    };
    // Taps move monotonically along a row, so the windows of pixels [a, b) lie between those
    // of its end pixels: when no picture row there meets their columns, all are clear.
    auto all_clear = [&](int a, int b) {
      const Tap t0 = tap_at(a), t1 = tap_at(b - 1);
      const int c0 = std::min(t0.sx, t1.sx), c1 = std::max(t0.sx, t1.sx) + 1;
      const int r0 = std::max(0, std::min(t0.sy, t1.sy)), r1 = std::min(h - 1, std::max(t0.sy, t1.sy) + 1);
      for (int row = r0; row <= r1; ++row) {
        const cv::Vec2i& s = (*spans)[row];
        if (c1 >= s[0] && c0 < s[1]) return false;
      }
      return true;
    };
    constexpr int RUN = 16;
    int x = 0, end = r.width;
    if (spans) {
      while (x + RUN <= end && all_clear(x, x + RUN)) x += RUN;
      while (x < end && clear(x)) ++x;
      while (end - RUN >= x && all_clear(end - RUN, end)) end -= RUN;
      while (end > x && clear(end - 1)) --end;
      if (onto_empty) {
        // Only what an earlier frame left there needs zeroing.
        int lo = 0, hi = r.width;
        if (dirty) {
          lo = std::max(lo, (*dirty)[r.y + y][0] - r.x);
          hi = std::min(hi, (*dirty)[r.y + y][1] - r.x);
        }
        auto zero = [&](int a, int b) {
          a = std::max(a, lo);
          b = std::min(b, hi);
          if (a >= b) return;
          std::fill(D + 3 * a, D + 3 * b, 0.f);
          std::fill(A + a, A + b, 0.f);
        };
        zero(0, x);
        zero(end, r.width);
      }
    }
    if (onto_empty && dirty) (*dirty)[r.y + y] = x < end ? cv::Vec2i(r.x + x, r.x + end) : cv::Vec2i(0, 0);
    // Four pixels at a time, turned from pixel order into channel planes; eight where the
    // processor allows and the windows lie inside the picture.
    for (; x + 4 <= end; x += 4) {
      if (wide) {
        int done;
        if constexpr (std::is_same_v<T, uchar>)
          done = warp_row_8u_avx2(S0, src.step, w, h, X0, Y0, adelta.data(), bdelta.data(), x, end, D, A);
        else
          done = warp_row_32f_avx2(S0, sstep, w, h, X0, Y0, adelta.data(), bdelta.data(),
                                   reinterpret_cast<const float*>(wt.q.data()), x, end, D, A);
        x += done;
        if (done && x + 4 > end) break;
      }
      if (x + AHEAD < end) {
        // A turned picture walks across source rows, which the hardware does not foresee.
        const Tap t = tap_at(x + AHEAD);
        const int px = std::clamp(t.sx, 0, w - 1), py = std::clamp(t.sy, 0, h - 2);
        prefetch(S0 + py * sstep + px * 4);
        prefetch(S0 + (py + 1) * sstep + px * 4);
      }
      cv::v_float32x4 b, g, rd, a;
      cv::v_transpose4x4(sample(S0, sstep, w, h, tap_at(x), wt, iwt), sample(S0, sstep, w, h, tap_at(x + 1), wt, iwt),
                         sample(S0, sstep, w, h, tap_at(x + 2), wt, iwt), sample(S0, sstep, w, h, tap_at(x + 3), wt, iwt),
                         b, g, rd, a);
      a = a / div;
      if (onto_empty) {
        cv::v_store_interleave(D + 3 * x, b * a, g * a, rd * a);
        cv::v_store(A + x, a);
      } else {
        const cv::v_float32x4 keep = one - a;
        cv::v_float32x4 ob, og, orr;
        cv::v_load_deinterleave(D + 3 * x, ob, og, orr);
        cv::v_store_interleave(D + 3 * x, b * a + ob * keep, g * a + og * keep, rd * a + orr * keep);
        cv::v_store(A + x, a + cv::v_load(A + x) * keep);
      }
    }
    for (; x < end; ++x) {
      alignas(16) float c[4];
      cv::v_store_aligned(c, sample(S0, sstep, w, h, tap_at(x), wt, iwt));
      const float a = c[3] / alpha_div;
      float* d = D + 3 * x;
      if (onto_empty) {
        for (int k = 0; k < 3; ++k) d[k] = c[k] * a;
        A[x] = a;
      } else {
        const float keep = 1.f - a;
        for (int k = 0; k < 3; ++k) d[k] = c[k] * a + d[k] * keep;
        A[x] = a + A[x] * keep;
      }
    }
  }
}

}  // namespace

std::vector<cv::Vec2i> alpha_spans(const cv::Mat& alpha) {
  CV_Assert(alpha.type() == CV_8UC4 || alpha.type() == CV_32F);
  std::vector<cv::Vec2i> spans(alpha.rows, cv::Vec2i(1 << 30, -(1 << 30)));
  for (int y = 0; y < alpha.rows; ++y) {
    auto clear = [&](int x) {
      return alpha.type() == CV_32F ? alpha.at<float>(y, x) == 0.f : alpha.at<cv::Vec4b>(y, x)[3] == 0;
    };
    int lo = 0, hi = alpha.cols;
    while (lo < hi && clear(lo)) ++lo;
    while (hi > lo && clear(hi - 1)) --hi;
    if (lo < hi) spans[y] = {lo, hi};
  }
  return spans;
}

void warp_blend(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src, const cv::Mat& M, cv::Rect r,
                bool onto_empty, const std::vector<cv::Vec2i>* spans, std::vector<cv::Vec2i>* dirty) {
  CV_Assert(src.type() == CV_32FC4 || src.type() == CV_8UC4);
  CV_Assert(dst_rgb.type() == CV_32FC3 && dst_a.type() == CV_32F);
  CV_Assert(!dirty || dirty->size() == static_cast<size_t>(dst_a.rows));
  if (r.empty()) return;
  // The inverse map, as warpAffine computes it from the forward matrix in double precision.
  // The rectangle's corner is taken off the translation in single precision, like the matrix.
  cv::Matx23f mf;
  M.convertTo(cv::Mat(2, 3, CV_32F, mf.val), CV_32F);
  mf(0, 2) -= static_cast<float>(r.x);
  mf(1, 2) -= static_cast<float>(r.y);
  const cv::Matx23d m = mf;
  double D = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  D = D != 0 ? 1. / D : 0;
  cv::Matx23d inv;
  inv(0, 0) = m(1, 1) * D;
  inv(0, 1) = m(0, 1) * -D;
  inv(1, 0) = m(1, 0) * -D;
  inv(1, 1) = m(0, 0) * D;
  inv(0, 2) = -inv(0, 0) * m(0, 2) - inv(0, 1) * m(1, 2);
  inv(1, 2) = -inv(1, 0) * m(0, 2) - inv(1, 1) * m(1, 2);
  if (src.depth() == CV_8U)
    warp_rows<uchar>(dst_rgb, dst_a, src, inv, r, onto_empty, 255.f, spans, dirty);
  else
    warp_rows<float>(dst_rgb, dst_a, src, inv, r, onto_empty, 1.f, spans, dirty);
}

}  // namespace zandolo
