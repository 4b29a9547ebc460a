#include "engine/compose.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "config/config.h"
#include "engine/finish_avx2.h"
#include "platform/cpu.h"

namespace zandolo {
namespace {

inline uchar compose(float c, float a, float bg) {
  return static_cast<uchar>(std::clamp(c * a + bg * (1.f - a), 0.f, 255.f));
}

inline cv::v_int32x4 compose(const cv::v_float32x4& c, const cv::v_float32x4& a, const cv::v_float32x4& bg) {
  const cv::v_float32x4 one = cv::v_setall_f32(1.f);
  const cv::v_float32x4 out = c * a + bg * (one - a);
  return cv::v_trunc(cv::v_min(cv::v_max(out, cv::v_setzero_f32()), cv::v_setall_f32(255.f)));
}

}  // namespace

cv::Vec3f background_colour(const std::string& name) {
  for (const Background& b : BACKGROUNDS)
    if (name == b.name) return {float(b.bgr[0]), float(b.bgr[1]), float(b.bgr[2])};
  const auto& green = BACKGROUNDS.front().bgr;
  return {float(green[0]), float(green[1]), float(green[2])};
}

void compose_row(const float* C, const float* A, uchar* O, int x0, int x1, const cv::Vec3f& bg) {
  const cv::v_float32x4 vb = cv::v_setall_f32(bg[0]), vg = cv::v_setall_f32(bg[1]),
                        vr = cv::v_setall_f32(bg[2]), zero = cv::v_setzero_f32();
  const cv::v_uint8x16 pb = cv::v_setall_u8(uchar(bg[0])), pg = cv::v_setall_u8(uchar(bg[1])),
                       pr = cv::v_setall_u8(uchar(bg[2]));
  int x = platform::wide_kernels() ? compose_row_avx2(C, A, O, x0, x1, bg.val) : x0;
  // Sixteen pixels at a time; where alpha is 0 the result is the background itself.
  for (; x + 16 <= x1; x += 16) {
    cv::v_float32x4 a[4];
    for (int i = 0; i < 4; ++i) a[i] = cv::v_load(A + x + 4 * i);
    if (cv::v_check_all((a[0] == zero) & (a[1] == zero) & (a[2] == zero) & (a[3] == zero))) {
      cv::v_store_interleave(O + 3 * x, pb, pg, pr);
      continue;
    }
    cv::v_int32x4 b[4], g[4], r[4];
    for (int i = 0; i < 4; ++i) {
      cv::v_float32x4 cb, cg, cr;
      cv::v_load_deinterleave(C + 3 * (x + 4 * i), cb, cg, cr);
      b[i] = compose(cb, a[i], vb);
      g[i] = compose(cg, a[i], vg);
      r[i] = compose(cr, a[i], vr);
    }
    auto pack = [](const cv::v_int32x4* v) {
      return cv::v_pack_u(cv::v_pack(v[0], v[1]), cv::v_pack(v[2], v[3]));
    };
    cv::v_store_interleave(O + 3 * x, pack(b), pack(g), pack(r));
  }
  for (; x < x1; ++x)
    for (int k = 0; k < 3; ++k) O[3 * x + k] = compose(C[3 * x + k], A[x], bg[k]);
}

void fill_row(uchar* O, int x0, int x1, const cv::Vec3f& bg) {
  if (x0 >= x1) return;
  uchar* o = O + 3 * static_cast<size_t>(x0);
  const size_t bytes = 3 * static_cast<size_t>(x1 - x0);
  for (int k = 0; k < 3; ++k) o[k] = static_cast<uchar>(bg[k]);
  // The filled start doubles with each copy.
  for (size_t done = 3; done < bytes; done *= 2) std::memcpy(o + done, o, std::min(done, bytes - done));
}

void compose_area(const cv::Mat& rgb, const cv::Mat& al, cv::Mat& out, cv::Rect area, const cv::Vec3f& bg) {
  for (int y = area.y; y < area.br().y; ++y)
    compose_row(rgb.ptr<float>(y), al.ptr<float>(y), out.ptr<uchar>(y), area.x, area.br().x, bg);
}

void fill_outside(cv::Mat& out, cv::Rect keep, const cv::Vec3f& bg) {
  keep &= cv::Rect(0, 0, out.cols, out.rows);
  for (int y = 0; y < out.rows; ++y) {
    uchar* O = out.ptr<uchar>(y);
    if (y < keep.y || y >= keep.br().y) {
      fill_row(O, 0, out.cols, bg);
      continue;
    }
    fill_row(O, 0, keep.x, bg);
    fill_row(O, keep.br().x, out.cols, bg);
  }
}

}  // namespace zandolo
