#include "engine/warp.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "engine/compose.h"
#include "kernels/kernels.h"

namespace zandolo {
namespace {

// The columns [x, end) of a row of `width` whose windows may meet a pixel that is not clear.
// A window on transparent pixels only gives colour 0 and alpha 0 exactly, so the ends of the
// row where the picture is clear need no sampling. `spans` holds alpha_spans of the h-row source.
cv::Vec2i sampled_columns(const WarpRowTaps& tap_at, const std::vector<cv::Vec2i>& spans, int h, int width,
                          cv::Vec2i near) {
  // Taps move monotonically along a row, so the windows of pixels [a, b) lie between those
  // of its end pixels: when no picture row there meets their columns, all are clear. For a
  // single pixel that is exact.
  auto all_clear = [&](int a, int b) {
    const WarpTap t0 = tap_at(a), t1 = tap_at(b - 1);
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
void warp_rows(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src, const cv::Matx23d& inv, cv::Rect r,
               bool onto_empty, const std::vector<cv::Vec2i>* spans, std::vector<cv::Vec2i>* dirty,
               const ComposeInto* into) {
  const WarpSource<T> source{src.ptr<T>(), src.step / sizeof(T), src.cols, src.rows};
  // The 8-bit picture is only ever drawn onto empty layers, the float patches only blended:
  // those two ways have wide kernels.
  void (*row)(const WarpSource<T>&, const WarpRowTaps&, int, int, float*, float*);
  if constexpr (std::is_same_v<T, uchar>)
    row = onto_empty ? kernels().warp_row_8u_onto_empty : warp_row_8u_blended_plain;
  else
    row = onto_empty ? warp_row_32f_onto_empty_plain : kernels().warp_row_32f_blended;
  std::vector<int> adelta(r.width), bdelta(r.width);
  for (int x = 0; x < r.width; ++x) {
    adelta[x] = cvRound(inv(0, 0) * x * WARP_AB_SCALE);
    bdelta[x] = cvRound(inv(1, 0) * x * WARP_AB_SCALE);
  }
  cv::Vec2i last(0, r.width);  // the sampled columns of the row before
  for (int y = 0; y < r.height; ++y) {
    const WarpRowTaps tap_at{cvRound((inv(0, 1) * y + inv(0, 2)) * WARP_AB_SCALE) + WARP_ROUND_DELTA,
                             cvRound((inv(1, 1) * y + inv(1, 2)) * WARP_AB_SCALE) + WARP_ROUND_DELTA, adelta.data(),
                             bdelta.data()};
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
    row(source, tap_at, cols[0], cols[1], D, A);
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
    warp_rows<uchar>(dst_rgb, dst_a, src, inv, r, onto_empty, spans, dirty, into);
  else
    warp_rows<float>(dst_rgb, dst_a, src, inv, r, onto_empty, spans, dirty, into);
}

}  // namespace zandolo
