#include "engine/warp_avx2.h"

#include <cstdint>
#include <cstring>

#include "platform/cpu.h"

#if ZANDOLO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace zandolo {

#if ZANDOLO_WIDE_KERNELS

namespace {

constexpr int AHEAD = 64;

__attribute__((target("avx2"))) inline std::int64_t load8(const unsigned char* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Two neighbouring source pixels of four windows, from the byte offsets o[0..3].
__attribute__((target("avx2"))) inline __m256i pairs(const unsigned char* src, const int* o) {
  return _mm256_set_epi64x(load8(src + o[3]), load8(src + o[2]), load8(src + o[1]), load8(src + o[0]));
}

// The windows of eight neighbouring pixels in warpAffine's grid: positions in 1/32 pixel (X, Y),
// the top-left source pixel (sx, sy) and the offset of that pixel (4 values a pixel, sstep a
// row). `inside` when every window lies wholly inside the w x h source.
struct Taps {
  __m256i X, Y, off;
  bool inside;
};
__attribute__((target("avx2"))) inline Taps taps8(const int* adelta, const int* bdelta, int X0, int Y0, int w, int h,
                                                  std::size_t sstep) {
  Taps t;
  t.X = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(X0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adelta))), 5);
  t.Y = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(Y0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bdelta))), 5);
  const __m256i sx = _mm256_srai_epi32(t.X, 5), sy = _mm256_srai_epi32(t.Y, 5), minus1 = _mm256_set1_epi32(-1);
  const __m256i inside = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(sx, minus1), _mm256_cmpgt_epi32(_mm256_set1_epi32(w - 1), sx)),
      _mm256_and_si256(_mm256_cmpgt_epi32(sy, minus1), _mm256_cmpgt_epi32(_mm256_set1_epi32(h - 1), sy)));
  t.inside = _mm256_movemask_epi8(inside) == -1;
  t.off =
      _mm256_add_epi32(_mm256_mullo_epi32(sy, _mm256_set1_epi32(static_cast<int>(sstep))), _mm256_slli_epi32(sx, 2));
  return t;
}

// Four floats of two pixels, the first in the low half.
__attribute__((target("avx2"))) inline __m256 two(const float* hi, const float* lo) {
  return _mm256_loadu2_m128(hi, lo);
}

}  // namespace

// Per window: the horizontal blend of each row as (32 - fx)·left + fx·right in 16 bits, then
// (32 - fy)·top + fy·bottom in 32 bits. That is the same integer sum as warpAffine's 1/1024
// weights give, and every step from there on is the plain path's.
__attribute__((target("avx2"))) int warp_row_8u_avx2(const unsigned char* src, std::size_t sstep, int w, int h, int X0,
                                                     int Y0, const int* adelta, const int* bdelta, int x, int end,
                                                     float* D, float* A) {
  const int start = x;
  const __m256i m31 = _mm256_set1_epi32(31), v32 = _mm256_set1_epi32(32);
  // Channel bytes of the left and right pixel side by side, for maddubs.
  const __m256i by_channel = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                              7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i spread16 =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i even = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), odd = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256 to_unit = _mm256_set1_ps(1.f / 1024), div = _mm256_set1_ps(255.f);
  alignas(32) int off[8];
  for (; x + 8 <= end; x += 8) {
    const Taps t = taps8(adelta + x, bdelta + x, X0, Y0, w, h, sstep);
    if (!t.inside) break;
    const __m256i X = t.X, Y = t.Y;
    if (x + AHEAD < end) {
      // A turned picture walks across source rows, which the hardware does not foresee.
      const int ax = ((X0 + adelta[x + AHEAD]) >> 5) >> 5, ay = ((Y0 + bdelta[x + AHEAD]) >> 5) >> 5;
      if (ax >= 0 && ax < w && ay >= 0 && ay + 1 < h) {
        _mm_prefetch(reinterpret_cast<const char*>(src + ay * sstep + 4 * ax), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(src + (ay + 1) * sstep + 4 * ax), _MM_HINT_T0);
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(off), t.off);
    const __m256i fx = _mm256_and_si256(X, m31), fy = _mm256_and_si256(Y, m31);
    // (32 - fx, fx) as a byte pair and (32 - fy, fy) as a 16-bit pair, per window.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(v32, fx), _mm256_slli_epi32(fx, 8));
    const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(v32, fy), _mm256_slli_epi32(fy, 16));
    __m256 px[4];  // windows (0, 2), (1, 3), (4, 6), (5, 7): colour and alpha, 1/1024 units
    for (int half = 0; half < 2; ++half) {
      const __m256i wxh = _mm256_shuffle_epi8(
          _mm256_cvtepu32_epi64(half ? _mm256_extracti128_si256(wx, 1) : _mm256_castsi256_si128(wx)), spread16);
      const __m256i top = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs(src, off + 4 * half), by_channel), wxh);
      const __m256i bot =
          _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs(src + sstep, off + 4 * half), by_channel), wxh);
      const __m256i base = _mm256_set1_epi32(4 * half);
      const __m256i wy_even = _mm256_permutevar8x32_epi32(wy, _mm256_add_epi32(even, base));
      const __m256i wy_odd = _mm256_permutevar8x32_epi32(wy, _mm256_add_epi32(odd, base));
      px[2 * half] =
          _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(_mm256_unpacklo_epi16(top, bot), wy_even)), to_unit);
      px[2 * half + 1] =
          _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(_mm256_unpackhi_epi16(top, bot), wy_odd)), to_unit);
    }
    // The eight alphas divided in one vector, [0 1 4 5 | 2 3 6 7] by window, then spread back
    // over each window's lanes.
    const __m256 alphas = _mm256_div_ps(
        _mm256_shuffle_ps(_mm256_shuffle_ps(px[0], px[1], 0xFF), _mm256_shuffle_ps(px[2], px[3], 0xFF), 0x88), div);
    const __m256 a[4] = {_mm256_permute_ps(alphas, 0x00), _mm256_permute_ps(alphas, 0x55),
                         _mm256_permute_ps(alphas, 0xAA), _mm256_permute_ps(alphas, 0xFF)};
    __m256 c[4];
    for (int i = 0; i < 4; ++i) c[i] = _mm256_mul_ps(px[i], a[i]);
    // Colour: each pixel's four lanes stored in order, the next pixel overwriting the spare
    // fourth; the last one without it.
    float* d = D + 3 * x;
    const __m128 q[8] = {_mm256_castps256_ps128(c[0]),   _mm256_castps256_ps128(c[1]),  _mm256_extractf128_ps(c[0], 1),
                         _mm256_extractf128_ps(c[1], 1), _mm256_castps256_ps128(c[2]),  _mm256_castps256_ps128(c[3]),
                         _mm256_extractf128_ps(c[2], 1), _mm256_extractf128_ps(c[3], 1)};
    for (int i = 0; i < 7; ++i) _mm_storeu_ps(d + 3 * i, q[i]);
    _mm_storeu_si64(d + 21, _mm_castps_si128(q[7]));
    _mm_store_ss(d + 23, _mm_movehl_ps(q[7], q[7]));
    _mm256_storeu_ps(A + x, _mm256_permutevar8x32_ps(alphas, order));
  }
  return x - start;
}

__attribute__((target("avx2"))) int warp_row_32f_avx2(const float* src, std::size_t sstep, int w, int h, int X0, int Y0,
                                                      const int* adelta, const int* bdelta, const float* weights, int x,
                                                      int end, float* D, float* A) {
  const int start = x;
  const __m256i m31 = _mm256_set1_epi32(31);
  const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
  const __m256 one = _mm256_set1_ps(1.f);
  alignas(32) int off[8], k[8];
  for (; x + 8 <= end; x += 8) {
    const Taps t = taps8(adelta + x, bdelta + x, X0, Y0, w, h, sstep);
    if (!t.inside) break;
    const __m256i X = t.X, Y = t.Y;
    _mm256_store_si256(reinterpret_cast<__m256i*>(off), t.off);
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(k),
        _mm256_slli_epi32(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(Y, m31), 5), _mm256_and_si256(X, m31)),
                          2));
    // Pixels two by two, one per 128-bit half; the old colour of all eight is read before any
    // is written, since each colour store spills one float into the next pixel.
    __m256 out[4], alpha[4];
    float* d = D + 3 * x;
    for (int i = 0; i < 4; ++i) {
      const int p = 2 * i, q = p + 1;
      const float* s0 = src + off[p];
      const float* s1 = src + off[q];
      // Both windows' four weights, each spread over its pixel's lanes.
      const __m256 wq = two(weights + k[q], weights + k[p]);
      const __m256 c = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(two(s1, s0), _mm256_permute_ps(wq, 0x00)),
                                      _mm256_mul_ps(two(s1 + 4, s0 + 4), _mm256_permute_ps(wq, 0x55))),
                        _mm256_mul_ps(two(s1 + sstep, s0 + sstep), _mm256_permute_ps(wq, 0xAA))),
          _mm256_mul_ps(two(s1 + sstep + 4, s0 + sstep + 4), _mm256_permute_ps(wq, 0xFF)));
      const __m256 a = _mm256_permute_ps(c, 0xFF);
      __m256 old;
      if (i < 3) {
        old = _mm256_loadu2_m128(d + 3 * q, d + 3 * p);
      } else {  // the row's last pixel may end the buffer: read exactly three floats
        const __m128 tail = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadu_si64(d + 3 * q)), _mm_load_ss(d + 3 * q + 2));
        old = _mm256_set_m128(tail, _mm_loadu_ps(d + 3 * p));
      }
      out[i] = _mm256_add_ps(_mm256_mul_ps(c, a), _mm256_mul_ps(old, _mm256_sub_ps(one, a)));
      alpha[i] = a;
    }
    for (int i = 0; i < 4; ++i) {
      _mm_storeu_ps(d + 6 * i, _mm256_castps256_ps128(out[i]));
      if (i < 3) _mm_storeu_ps(d + 6 * i + 3, _mm256_extractf128_ps(out[i], 1));
    }
    const __m128 last = _mm256_extractf128_ps(out[3], 1);
    _mm_storeu_si64(d + 21, _mm_castps_si128(last));
    _mm_store_ss(d + 23, _mm_movehl_ps(last, last));
    // Alpha of the eight pixels in order: [a0 a2 a4 a6 | a1 a3 a5 a7] turned around.
    const __m256 a02 = _mm256_blend_ps(alpha[0], alpha[1], 0xCC), a46 = _mm256_blend_ps(alpha[2], alpha[3], 0xCC);
    const __m256 a8 = _mm256_permutevar8x32_ps(_mm256_blend_ps(a02, a46, 0xAA), order);
    const __m256 old_a = _mm256_loadu_ps(A + x);
    _mm256_storeu_ps(A + x, _mm256_add_ps(a8, _mm256_mul_ps(old_a, _mm256_sub_ps(one, a8))));
  }
  return x - start;
}

#else

int warp_row_32f_avx2(const float*, std::size_t, int, int, int, int, const int*, const int*, const float*, int, int,
                      float*, float*) {
  return 0;
}

int warp_row_8u_avx2(const unsigned char*, std::size_t, int, int, int, int, const int*, const int*, int, int, float*,
                     float*) {
  return 0;
}

#endif

}  // namespace zandolo
