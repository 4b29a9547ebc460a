#include "engine/warp.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "engine/compose.h"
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
// The same weights packed four to a fraction pair (top-left, top-right, bottom-left,
// bottom-right) for the wide float kernel, which spreads them itself: a quarter of the size.
struct PackedWeights {
  std::array<std::array<float, 4>, TAB * TAB> q;
  PackedWeights() {
    for (int fy = 0; fy < TAB; ++fy)
      for (int fx = 0; fx < TAB; ++fx) {
        const float ax = fx * (1.f / TAB), ay = fy * (1.f / TAB);
        q[fy * TAB + fx] = {(1.f - ay) * (1.f - ax), (1.f - ay) * ax, ay * (1.f - ax), ay * ax};
      }
  }
};
const PackedWeights& packed_weights() {
  static const PackedWeights w;
  return w;
}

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

// Where the pixels of one destination row sample the source: the row's start and the
// per-column steps, in 1/1024 pixel.
struct RowTaps {
  int X0, Y0;
  const int* adelta;
  const int* bdelta;
  CV_ALWAYS_INLINE Tap operator()(int x) const { return tap(X0 + adelta[x], Y0 + bdelta[x]); }
};

// The columns [x, end) of a row of `width` whose windows may meet a pixel that is not clear.
// A window on transparent pixels only gives colour 0 and alpha 0 exactly, so the ends of the
// row where the picture is clear need no sampling. `spans` holds alpha_spans of the h-row source.
cv::Vec2i sampled_columns(const RowTaps& tap_at, const std::vector<cv::Vec2i>& spans, int h, int width,
                          cv::Vec2i near) {
  // Taps move monotonically along a row, so the windows of pixels [a, b) lie between those
  // of its end pixels: when no picture row there meets their columns, all are clear. For a
  // single pixel that is exact.
  auto all_clear = [&](int a, int b) {
    const Tap t0 = tap_at(a), t1 = tap_at(b - 1);
    const int c0 = std::min(t0.sx, t1.sx), c1 = std::max(t0.sx, t1.sx) + 1;
    const int r0 = std::max(0, std::min(t0.sy, t1.sy)), r1 = std::min(h - 1, std::max(t0.sy, t1.sy) + 1);
    for (int row = r0; row <= r1; ++row) {
      const cv::Vec2i& s = spans[row];
      if (c1 >= s[0] && c0 < s[1]) return false;
    }
    return true;
  };
  // From each end, runs that prove clear double and ones that do not halve, down to single
  // pixels: each end stops at the exact first pixel that is not clear. A row's ends lie near
  // those of the row before, `near`: when everything outside those is clear, the search
  // starts there.
  constexpr int RUN = 16;
  int x = 0, run = RUN;
  if (near[0] > 0 && near[0] < width && all_clear(0, near[0])) {
    x = near[0];
    run = 1;
  }
  while (run >= 1) {
    if (x + run <= width && all_clear(x, x + run)) {
      x += run;
      run *= 2;
    } else {
      run /= 2;
    }
  }
  int end = width;
  run = RUN;
  if (near[1] > x && near[1] < width && all_clear(near[1], width)) {
    end = near[1];
    run = 1;
  }
  while (run >= 1) {
    if (end - run >= x && all_clear(end - run, end)) {
      end -= run;
      run *= 2;
    } else {
      run /= 2;
    }
  }
  return {x, end};
}

// Zeroes the columns of a row outside [x, end) and inside `stale` (the columns an earlier frame
// may have left non-zero), colour D and alpha A.
void zero_ends(float* D, float* A, int x, int end, int width, cv::Vec2i stale) {
  auto zero = [&](int a, int b) {
    a = std::max(a, stale[0]);
    b = std::min(b, stale[1]);
    if (a >= b) return;
    std::fill(D + 3 * a, D + 3 * b, 0.f);
    std::fill(A + a, A + b, 0.f);
  };
  zero(0, x);
  zero(end, width);
}

// Blends four samples (colour in lanes 0..2, alpha times `div` in lane 3) into the pixels at D
// (colour, 3 floats a pixel) and A (alpha), turned from pixel order into channel planes.
CV_ALWAYS_INLINE void blend_four(float* D, float* A, const cv::v_float32x4& p0, const cv::v_float32x4& p1,
                                 const cv::v_float32x4& p2, const cv::v_float32x4& p3, const cv::v_float32x4& div,
                                 bool onto_empty) {
  cv::v_float32x4 b, g, rd, a;
  cv::v_transpose4x4(p0, p1, p2, p3, b, g, rd, a);
  a = a / div;
  if (onto_empty) {
    cv::v_store_interleave(D, b * a, g * a, rd * a);
    cv::v_store(A, a);
  } else {
    const cv::v_float32x4 keep = cv::v_setall_f32(1.f) - a;
    cv::v_float32x4 ob, og, orr;
    cv::v_load_deinterleave(D, ob, og, orr);
    cv::v_store_interleave(D, b * a + ob * keep, g * a + og * keep, rd * a + orr * keep);
    cv::v_store(A, a + cv::v_load(A) * keep);
  }
}

// The same for one sample into the pixel at d and a.
CV_ALWAYS_INLINE void blend_one(float* d, float* A, const cv::v_float32x4& p, float div, bool onto_empty) {
  alignas(16) float c[4];
  cv::v_store_aligned(c, p);
  const float a = c[3] / div;
  if (onto_empty) {
    for (int k = 0; k < 3; ++k) d[k] = c[k] * a;
    *A = a;
  } else {
    const float keep = 1.f - a;
    for (int k = 0; k < 3; ++k) d[k] = c[k] * a + d[k] * keep;
    *A = a + *A * keep;
  }
}

// What every row of one warp shares: the source (`sstep` in elements), its weights and how the
// samples are blended.
template <typename T>
struct RowWarp {
  const T* S0;
  size_t sstep;
  int w, h;
  const Weights& wt;
  const IntWeights& iwt;
  bool onto_empty;
  float alpha_div;
  bool wide;  // the 256-bit kernel takes what it can

  CV_ALWAYS_INLINE cv::v_float32x4 at(Tap t) const { return sample(S0, sstep, w, h, t, wt, iwt); }

  // A turned picture walks across source rows, which the hardware does not foresee.
  CV_ALWAYS_INLINE void fetch_ahead(Tap t) const {
    const int px = std::clamp(t.sx, 0, w - 1), py = std::clamp(t.sy, 0, h - 2);
    prefetch(S0 + py * sstep + px * 4);
    prefetch(S0 + (py + 1) * sstep + px * 4);
  }

  // Samples and blends columns [x, end) of a row: four at a time, eight where the wide kernel
  // runs and the windows lie inside the picture, the rest one by one.
  void row(const RowTaps& tap_at, int x, int end, float* D, float* A) const {
    const cv::v_float32x4 div = cv::v_setall_f32(alpha_div);
    for (; x + 4 <= end; x += 4) {
      if (wide) {
        int done;
        if constexpr (std::is_same_v<T, uchar>)
          done = warp_row_8u_avx2(S0, sstep, w, h, tap_at.X0, tap_at.Y0, tap_at.adelta, tap_at.bdelta, x, end, D, A);
        else
          done = warp_row_32f_avx2(S0, sstep, w, h, tap_at.X0, tap_at.Y0, tap_at.adelta, tap_at.bdelta,
                                   packed_weights().q.data()->data(), x, end, D, A);
        x += done;
        if (done && x + 4 > end) break;
      }
      if (x + AHEAD < end) fetch_ahead(tap_at(x + AHEAD));
      blend_four(D + 3 * x, A + x, at(tap_at(x)), at(tap_at(x + 1)), at(tap_at(x + 2)), at(tap_at(x + 3)), div,
                 onto_empty);
    }
    for (; x < end; ++x) blend_one(D + 3 * x, A + x, at(tap_at(x)), alpha_div, onto_empty);
  }
};

// Composes row y of `r`, where the warp drew the columns `drawn` (counted from r.x). Its other
// columns are unchanged, or 0 onto empty layers: those show the background, which needs
// drawing only within `stale`.
void compose_drawn_row(const ComposeInto* into, const cv::Mat& rgb, const cv::Mat& al, cv::Rect r, int y,
                       cv::Vec2i drawn, bool onto_empty, cv::Vec2i stale) {
  uchar* O = into->out.ptr<uchar>(y);
  const auto fill = [&](int a, int b) {
    fill_row(O, r.x + std::max(a, stale[0]), r.x + std::min(b, stale[1]), into->bg);
  };
  if (onto_empty) fill(0, drawn[0]);
  compose_row(rgb.ptr<float>(y), al.ptr<float>(y), O, r.x + drawn[0], r.x + drawn[1], into->bg);
  if (onto_empty) fill(drawn[1], r.width);
}

template <typename T>
void warp_rows(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src, const cv::Matx23d& inv,
               cv::Rect r, bool onto_empty, float alpha_div, const std::vector<cv::Vec2i>* spans,
               std::vector<cv::Vec2i>* dirty, const ComposeInto* into) {
  // The 8-bit picture is only ever drawn onto empty layers, the float patches only blended.
  const bool wide = (std::is_same_v<T, uchar> ? onto_empty : !onto_empty) && platform::wide_kernels();
  const RowWarp<T> warp{src.ptr<T>(), src.step / sizeof(T), src.cols, src.rows, weights(), int_weights(),
                        onto_empty, alpha_div, wide};
  std::vector<int> adelta(r.width), bdelta(r.width);
  for (int x = 0; x < r.width; ++x) {
    adelta[x] = cvRound(inv(0, 0) * x * AB_SCALE);
    bdelta[x] = cvRound(inv(1, 0) * x * AB_SCALE);
  }
  cv::Vec2i last(0, r.width);  // the sampled columns of the row before
  for (int y = 0; y < r.height; ++y) {
    const RowTaps tap_at{cvRound((inv(0, 1) * y + inv(0, 2)) * AB_SCALE) + ROUND_DELTA,
                         cvRound((inv(1, 1) * y + inv(1, 2)) * AB_SCALE) + ROUND_DELTA, adelta.data(), bdelta.data()};
    float* D = dst_rgb.ptr<float>(r.y + y) + 3 * r.x;
    float* A = dst_a.ptr<float>(r.y + y) + r.x;
    const cv::Vec2i cols = spans ? sampled_columns(tap_at, *spans, src.rows, r.width, last) : cv::Vec2i(0, r.width);
    last = cols;
    // Only what an earlier frame left there needs zeroing, and drawing over in `into`.
    cv::Vec2i stale(0, r.width);
    if (dirty) {
      stale[0] = std::max(stale[0], (*dirty)[r.y + y][0] - r.x);
      stale[1] = std::min(stale[1], (*dirty)[r.y + y][1] - r.x);
    }
    if (spans && onto_empty) zero_ends(D, A, cols[0], cols[1], r.width, stale);
    if (onto_empty && dirty)
      (*dirty)[r.y + y] = cols[0] < cols[1] ? cv::Vec2i(r.x + cols[0], r.x + cols[1]) : cv::Vec2i(0, 0);
    warp.row(tap_at, cols[0], cols[1], D, A);
    if (into) compose_drawn_row(into, dst_rgb, dst_a, r, r.y + y, cols, onto_empty, stale);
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
                bool onto_empty, const std::vector<cv::Vec2i>* spans, std::vector<cv::Vec2i>* dirty,
                const ComposeInto* into) {
  CV_Assert(src.type() == CV_32FC4 || src.type() == CV_8UC4);
  CV_Assert(dst_rgb.type() == CV_32FC3 && dst_a.type() == CV_32F);
  CV_Assert(!dirty || dirty->size() == static_cast<size_t>(dst_a.rows));
  CV_Assert(!into || (into->out.type() == CV_8UC3 && into->out.size() == dst_a.size()));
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
    warp_rows<uchar>(dst_rgb, dst_a, src, inv, r, onto_empty, 255.f, spans, dirty, into);
  else
    warp_rows<float>(dst_rgb, dst_a, src, inv, r, onto_empty, 1.f, spans, dirty, into);
}

}  // namespace zandolo
