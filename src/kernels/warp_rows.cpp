#include "kernels/warp_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/wide.h"

namespace zandolo {
namespace {

// warpAffine's bilinear weights per fraction pair fy · 32 + fx: top-left, top-right,
// bottom-left, bottom-right. Multiples of 1/1024, so exact in float; a pair's four share 16 bytes.
struct BilinearWeights {
  float w[WARP_TAB * WARP_TAB][4];
};
constexpr BilinearWeights make_weights() {
  BilinearWeights b{};
  for (int fy = 0; fy < WARP_TAB; ++fy)
    for (int fx = 0; fx < WARP_TAB; ++fx) {
      const float ax = fx * (1.f / WARP_TAB), ay = fy * (1.f / WARP_TAB);
      float* w = b.w[fy * WARP_TAB + fx];
      w[0] = (1.f - ay) * (1.f - ax);
      w[1] = (1.f - ay) * ax;
      w[2] = ay * (1.f - ax);
      w[3] = ay * ax;
    }
  return b;
}
alignas(64) constexpr BilinearWeights WEIGHTS = make_weights();

// How many pixels ahead the plain rows fetch the source, every fourth pixel, and how many
// they sample before blending them.
constexpr int PLAIN_AHEAD = 24, PLAIN_RUN = 32;

// The pixel at (x, y), or one of zeros off the source.
template <typename T>
const T* pixel_or_zero(const WarpSource<T>& s, int x, int y) {
  static constexpr T ZERO[4]{};
  return x >= 0 && y >= 0 && x < s.width && y < s.height ? s.pixels + y * s.step + 4 * x : ZERO;
}

// The window at p00 (its top-left pixel; p01, p10, p11 the others) weighed by w: colour in
// c[0..2], alpha (8-bit: not yet divided) in c[3]. 8-bit samples are weighed in float as
// well: every product and partial sum of 0..255 and a multiple of 1/1024 is exact, so they
// come out as the wide kernel's integer sums do.
template <typename T>
[[gnu::always_inline]] inline void weigh(const T* p00, const T* p01, const T* p10, const T* p11, const float* w,
                                         float* c) {
  for (int k = 0; k < 4; ++k)
    c[k] = static_cast<float>(p00[k]) * w[0] + static_cast<float>(p01[k]) * w[1] +
           static_cast<float>(p10[k]) * w[2] + static_cast<float>(p11[k]) * w[3];
}

// The same for a window wholly inside a source whose rows are `step` apart, written so that
// the compiler makes each loop over the four channels one 128-bit operation: an 8-bit window's
// sixteen bytes are read as two rows of eight and turned to floats together.
[[gnu::always_inline]] inline void weigh_inside(const float* __restrict p, std::size_t step,
                                                const float* __restrict w, float* __restrict c) {
  const float* __restrict q = p + step;
  for (int k = 0; k < 4; ++k) c[k] = p[k] * w[0] + p[4 + k] * w[1] + q[k] * w[2] + q[4 + k] * w[3];
}
[[gnu::always_inline]] inline void weigh_inside(const unsigned char* __restrict p, std::size_t step,
                                                const float* __restrict w, float* __restrict c) {
  unsigned char b[16];
  std::memcpy(b, p, 8);
  std::memcpy(b + 8, p + step, 8);
  float f[16];
#pragma GCC unroll 1
  for (int k = 0; k < 16; ++k) f[k] = b[k];
  for (int k = 0; k < 4; ++k) c[k] = f[k] * w[0] + f[4 + k] * w[1] + f[8 + k] * w[2] + f[12 + k] * w[3];
}

// Whether the window at t lies wholly inside the source.
template <typename T>
bool inside(const WarpSource<T>& s, WarpTap t) {
  return static_cast<unsigned>(t.sx) < static_cast<unsigned>(s.width - 1) &&
         static_cast<unsigned>(t.sy) < static_cast<unsigned>(s.height - 1);
}

// A window that is not wholly inside the source: corners off it count as 0.
template <typename T>
[[gnu::noinline]] void sample_edge(const WarpSource<T>& s, WarpTap t, float* c) {
  if (t.sx >= s.width || t.sx + 1 < 0 || t.sy >= s.height || t.sy + 1 < 0) {
    std::fill(c, c + 4, 0.f);
    return;
  }
  weigh(pixel_or_zero(s, t.sx, t.sy), pixel_or_zero(s, t.sx + 1, t.sy), pixel_or_zero(s, t.sx, t.sy + 1),
        pixel_or_zero(s, t.sx + 1, t.sy + 1), WEIGHTS.w[t.k], c);
}

// The window at t, as weigh() gives it.
template <typename T>
[[gnu::always_inline]] inline void sample(const WarpSource<T>& s, WarpTap t, float* c) {
  if (inside(s, t))
    weigh_inside(s.pixels + t.sy * s.step + 4 * t.sx, s.step, WEIGHTS.w[t.k], c);
  else
    sample_edge(s, t, c);
}

// A turned picture walks across source rows, which the hardware does not foresee.
template <typename T>
void fetch_ahead(const WarpSource<T>& s, WarpTap t) {
  const int px = std::max(0, std::min(t.sx, s.width - 1)), py = std::max(0, std::min(t.sy, s.height - 2));
  __builtin_prefetch(s.pixels + py * s.step + px * 4);
  __builtin_prefetch(s.pixels + (py + 1) * s.step + px * 4);
}

// The sample's alpha as the layers hold it.
template <typename T>
[[gnu::always_inline]] inline float layer_alpha(float a) {
  return std::is_same_v<T, unsigned char> ? a / 255.f : a;
}

// Blends a run of n pixels, whose samples are c (four channels each), into d (colour) and A
// (alpha). Each step is a loop over the run, which the compiler turns into vector operations;
// the alphas are worked out first, so each is divided once.
template <bool ONTO_EMPTY, typename T>
void blend_run(const float (*__restrict c)[4], int n, float* __restrict d, float* __restrict A) {
  float a[PLAIN_RUN];
  for (int j = 0; j < n; ++j) a[j] = layer_alpha<T>(c[j][3]);
  // Each pixel's colour is worked in four lanes and stored as four floats, the spare fourth
  // landing on the next pixel's first channel, which that pixel then writes; the run's last
  // pixel stores three. So the old colour is read from a copy.
  float old[3 * PLAIN_RUN + 1];
  if constexpr (!ONTO_EMPTY) {
    std::copy(d, d + 3 * n, old);
    old[3 * n] = 0.f;
  }
  for (int j = 0; j < n; ++j) {
    float out[4];
    if constexpr (ONTO_EMPTY)
      for (int k = 0; k < 4; ++k) out[k] = c[j][k] * a[j];
    else
      for (int k = 0; k < 4; ++k) out[k] = c[j][k] * a[j] + old[3 * j + k] * (1.f - a[j]);
    std::memcpy(d + 3 * j, out, (j + 1 < n ? 4 : 3) * sizeof(float));
  }
  if constexpr (ONTO_EMPTY)
    std::copy(a, a + n, A);
  else
    for (int j = 0; j < n; ++j) A[j] = a[j] + A[j] * (1.f - a[j]);
}

// Samples pixels x .. x + 3 of a row into c. The windows are checked four at once; where one
// crosses the source's edge, each is sampled on its own.
template <typename T>
[[gnu::always_inline]] inline void sample_four(const WarpSource<T>& src, const WarpRowTaps& taps, int x,
                                               float (*__restrict c)[4]) {
  WarpTap t[4];
  for (int j = 0; j < 4; ++j) t[j] = taps(x + j);
  if (inside(src, t[0]) & inside(src, t[1]) & inside(src, t[2]) & inside(src, t[3])) {
    for (int j = 0; j < 4; ++j)
      weigh_inside(src.pixels + t[j].sy * src.step + 4 * t[j].sx, src.step, WEIGHTS.w[t[j].k], c[j]);
  } else {
    for (int j = 0; j < 4; ++j) sample(src, t[j], c[j]);
  }
}

// A row is sampled a run of pixels at a time, then the run is blended.
template <bool ONTO_EMPTY, typename T>
void warp_row_plain(const WarpSource<T>& src, const WarpRowTaps& taps, int x, int end, float* D, float* A) {
  alignas(16) float c[PLAIN_RUN][4];
  while (x < end) {
    const int n = std::min(PLAIN_RUN, end - x);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      if (x + j + PLAIN_AHEAD < end) fetch_ahead(src, taps(x + j + PLAIN_AHEAD));
      sample_four(src, taps, x + j, c + j);
    }
    for (; j < n; ++j) sample(src, taps(x + j), c[j]);
    blend_run<ONTO_EMPTY, T>(c, n, D + 3 * x, A + x);
    x += n;
  }
}

}  // namespace

void warp_row_8u_onto_empty_plain(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x, int end,
                                  float* D, float* A) {
  warp_row_plain<true>(src, taps, x, end, D, A);
}

void warp_row_8u_blended_plain(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x, int end,
                               float* D, float* A) {
  warp_row_plain<false>(src, taps, x, end, D, A);
}

void warp_row_32f_blended_plain(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end, float* D,
                                float* A) {
  warp_row_plain<false>(src, taps, x, end, D, A);
}

void warp_row_32f_onto_empty_plain(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end, float* D,
                                   float* A) {
  warp_row_plain<true>(src, taps, x, end, D, A);
}

#if ZANDOLO_WIDE_KERNELS
namespace {

// How many pixels ahead the wide 8-bit row fetches the source.
constexpr int WIDE_AHEAD = 64;

// What every block of eight pixels in a row shares, held as values: the wide stores may alias
// anything, so what sat behind the callers' references would be read again for every block.
template <typename T>
struct RowBlocks {
  const T* S;
  std::size_t step;
  int w, h, X0, Y0;
};

ZANDOLO_WIDE inline std::int64_t load8(const unsigned char* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Two neighbouring source pixels of four windows, from the byte offsets o[0..3].
ZANDOLO_WIDE inline __m256i pairs(const unsigned char* src, const int* o) {
  return _mm256_set_epi64x(load8(src + o[3]), load8(src + o[2]), load8(src + o[1]), load8(src + o[0]));
}

// The windows of eight pixels whose steps start at adelta and bdelta: positions in 1/32 pixel
// (X, Y) and the offset of each window's top-left pixel (4 values a pixel, `step` a row).
// `inside` when every window lies wholly inside the source.
struct Taps8 {
  __m256i X, Y, off;
  bool inside;
};
template <typename T>
ZANDOLO_WIDE inline Taps8 taps8(const RowBlocks<T>& r, const int* adelta, const int* bdelta) {
  constexpr int TO_TAB = WARP_AB_BITS - WARP_INTER_BITS;
  Taps8 t;
  t.X = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(r.X0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adelta))), TO_TAB);
  t.Y = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(r.Y0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bdelta))), TO_TAB);
  const __m256i sx = _mm256_srai_epi32(t.X, WARP_INTER_BITS), sy = _mm256_srai_epi32(t.Y, WARP_INTER_BITS);
  const __m256i minus1 = _mm256_set1_epi32(-1);
  const __m256i in = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(sx, minus1), _mm256_cmpgt_epi32(_mm256_set1_epi32(r.w - 1), sx)),
      _mm256_and_si256(_mm256_cmpgt_epi32(sy, minus1), _mm256_cmpgt_epi32(_mm256_set1_epi32(r.h - 1), sy)));
  t.inside = _mm256_movemask_epi8(in) == -1;
  t.off =
      _mm256_add_epi32(_mm256_mullo_epi32(sy, _mm256_set1_epi32(static_cast<int>(r.step))), _mm256_slli_epi32(sx, 2));
  return t;
}

// Four floats of two pixels, the first in the low half.
ZANDOLO_WIDE inline __m256 two(const float* hi, const float* lo) { return _mm256_loadu2_m128(hi, lo); }

// Eight pixels of an 8-bit source onto empty layers, their steps at adelta and bdelta, into d
// (24 floats) and a (8). False, with nothing written, where a window is not wholly inside.
// Per window: the horizontal blend of each row as (32 - fx)·left + fx·right in 16 bits, then
// (32 - fy)·top + fy·bottom in 32 bits. That is the same integer sum as the plain twin's
// 1/1024 weights give, and every step from there on is the plain twin's.
ZANDOLO_WIDE inline bool block_8u_onto_empty(const RowBlocks<unsigned char>& r, const int* adelta, const int* bdelta,
                                             float* d, float* a) {
  const Taps8 t = taps8(r, adelta, bdelta);
  if (!t.inside) return false;
  const __m256i m31 = _mm256_set1_epi32(WARP_TAB - 1), v32 = _mm256_set1_epi32(WARP_TAB);
  // Channel bytes of the left and right pixel side by side, for maddubs.
  const __m256i by_channel = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                              7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i spread16 =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i even = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), odd = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256 to_unit = _mm256_set1_ps(1.f / (WARP_TAB * WARP_TAB)), div = _mm256_set1_ps(255.f);
  alignas(32) int off[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(off), t.off);
  const __m256i fx = _mm256_and_si256(t.X, m31), fy = _mm256_and_si256(t.Y, m31);
  // (32 - fx, fx) as a byte pair and (32 - fy, fy) as a 16-bit pair, per window.
  const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(v32, fx), _mm256_slli_epi32(fx, 8));
  const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(v32, fy), _mm256_slli_epi32(fy, 16));
  __m256 px[4];  // windows (0, 2), (1, 3), (4, 6), (5, 7): colour and alpha, 1/1024 units
  for (int half = 0; half < 2; ++half) {
    const __m256i wxh = _mm256_shuffle_epi8(
        _mm256_cvtepu32_epi64(half ? _mm256_extracti128_si256(wx, 1) : _mm256_castsi256_si128(wx)), spread16);
    const __m256i top = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs(r.S, off + 4 * half), by_channel), wxh);
    const __m256i bot = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs(r.S + r.step, off + 4 * half), by_channel), wxh);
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
  const __m256 al[4] = {_mm256_permute_ps(alphas, 0x00), _mm256_permute_ps(alphas, 0x55),
                        _mm256_permute_ps(alphas, 0xAA), _mm256_permute_ps(alphas, 0xFF)};
  __m256 c[4];
  for (int i = 0; i < 4; ++i) c[i] = _mm256_mul_ps(px[i], al[i]);
  // Colour: each pixel's four lanes stored in order, the next pixel overwriting the spare
  // fourth; the last one without it.
  const __m128 q[8] = {_mm256_castps256_ps128(c[0]),   _mm256_castps256_ps128(c[1]),  _mm256_extractf128_ps(c[0], 1),
                       _mm256_extractf128_ps(c[1], 1), _mm256_castps256_ps128(c[2]),  _mm256_castps256_ps128(c[3]),
                       _mm256_extractf128_ps(c[2], 1), _mm256_extractf128_ps(c[3], 1)};
  for (int i = 0; i < 7; ++i) _mm_storeu_ps(d + 3 * i, q[i]);
  _mm_storeu_si64(d + 21, _mm_castps_si128(q[7]));
  _mm_store_ss(d + 23, _mm_movehl_ps(q[7], q[7]));
  _mm256_storeu_ps(a, _mm256_permutevar8x32_ps(alphas, order));
  return true;
}

// Eight pixels of a float source blended over d (24 floats) and a (8), as block_8u_onto_empty.
ZANDOLO_WIDE inline bool block_32f_blended(const RowBlocks<float>& r, const int* adelta, const int* bdelta, float* d,
                                           float* a) {
  const Taps8 t = taps8(r, adelta, bdelta);
  if (!t.inside) return false;
  const __m256i m31 = _mm256_set1_epi32(WARP_TAB - 1);
  const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
  const __m256 one = _mm256_set1_ps(1.f);
  const float* weights = WEIGHTS.w[0];
  alignas(32) int off[8], k[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(off), t.off);
  // Each window's offset in WEIGHTS, 4 floats a fraction pair.
  _mm256_store_si256(reinterpret_cast<__m256i*>(k),
                     _mm256_slli_epi32(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(t.Y, m31), WARP_INTER_BITS),
                                                       _mm256_and_si256(t.X, m31)),
                                       2));
  // Pixels two by two, one per 128-bit half; the old colour of all eight is read before any
  // is written, since each colour store spills one float into the next pixel.
  __m256 out[4], alpha[4];
  for (int i = 0; i < 4; ++i) {
    const int p = 2 * i, q = p + 1;
    const float* s0 = r.S + off[p];
    const float* s1 = r.S + off[q];
    // Both windows' four weights, each spread over its pixel's lanes.
    const __m256 wq = two(weights + k[q], weights + k[p]);
    const __m256 c = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(two(s1, s0), _mm256_permute_ps(wq, 0x00)),
                                    _mm256_mul_ps(two(s1 + 4, s0 + 4), _mm256_permute_ps(wq, 0x55))),
                      _mm256_mul_ps(two(s1 + r.step, s0 + r.step), _mm256_permute_ps(wq, 0xAA))),
        _mm256_mul_ps(two(s1 + r.step + 4, s0 + r.step + 4), _mm256_permute_ps(wq, 0xFF)));
    const __m256 al = _mm256_permute_ps(c, 0xFF);
    __m256 old;
    if (i < 3) {
      old = _mm256_loadu2_m128(d + 3 * q, d + 3 * p);
    } else {  // the block's last pixel may end the buffer: read exactly three floats
      const __m128 tail = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadu_si64(d + 3 * q)), _mm_load_ss(d + 3 * q + 2));
      old = _mm256_set_m128(tail, _mm_loadu_ps(d + 3 * p));
    }
    out[i] = _mm256_add_ps(_mm256_mul_ps(c, al), _mm256_mul_ps(old, _mm256_sub_ps(one, al)));
    alpha[i] = al;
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
  const __m256 old_a = _mm256_loadu_ps(a);
  _mm256_storeu_ps(a, _mm256_add_ps(a8, _mm256_mul_ps(old_a, _mm256_sub_ps(one, a8))));
  return true;
}

// The last n (1..7) pixels of a row as one block of eight, through scratch: the steps of the
// missing pixels repeat the last one's, and the old colour and alpha are copied in where
// `blended`. False, with nothing written, where a window is not wholly inside.
template <typename T, bool (*BLOCK)(const RowBlocks<T>&, const int*, const int*, float*, float*)>
ZANDOLO_WIDE inline bool last_block(const RowBlocks<T>& r, const int* adelta, const int* bdelta, int n, bool blended,
                                    float* D, float* A) {
  alignas(32) int ad[8], bd[8];
  float d[24] = {}, a[8] = {};
  for (int i = 0; i < 8; ++i) {
    ad[i] = adelta[std::min(i, n - 1)];
    bd[i] = bdelta[std::min(i, n - 1)];
  }
  if (blended) {
    std::copy(D, D + 3 * n, d);
    std::copy(A, A + n, a);
  }
  if (!BLOCK(r, ad, bd, d, a)) return false;
  std::copy(d, d + 3 * n, D);
  std::copy(a, a + n, A);
  return true;
}

}  // namespace

ZANDOLO_WIDE void warp_row_8u_onto_empty_avx2(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x,
                                              int end, float* D, float* A) {
  const RowBlocks<unsigned char> r{src.pixels, src.step, src.width, src.height, taps.X0, taps.Y0};
  const int *adelta = taps.adelta, *bdelta = taps.bdelta;
  for (; x + 8 <= end; x += 8) {
    if (x + WIDE_AHEAD < end) {
      // A turned picture walks across source rows, which the hardware does not foresee.
      const WarpTap ahead = WarpRowTaps{r.X0, r.Y0, adelta, bdelta}(x + WIDE_AHEAD);
      if (ahead.sx >= 0 && ahead.sx < r.w && ahead.sy >= 0 && ahead.sy + 1 < r.h) {
        _mm_prefetch(reinterpret_cast<const char*>(r.S + ahead.sy * r.step + 4 * ahead.sx), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(r.S + (ahead.sy + 1) * r.step + 4 * ahead.sx), _MM_HINT_T0);
      }
    }
    if (!block_8u_onto_empty(r, adelta + x, bdelta + x, D + 3 * x, A + x))
      warp_row_8u_onto_empty_plain(src, taps, x, x + 8, D, A);
  }
  if (x < end &&
      !last_block<unsigned char, block_8u_onto_empty>(r, adelta + x, bdelta + x, end - x, false, D + 3 * x, A + x))
    warp_row_8u_onto_empty_plain(src, taps, x, end, D, A);
}

ZANDOLO_WIDE void warp_row_32f_blended_avx2(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end,
                                            float* D, float* A) {
  const RowBlocks<float> r{src.pixels, src.step, src.width, src.height, taps.X0, taps.Y0};
  const int *adelta = taps.adelta, *bdelta = taps.bdelta;
  for (; x + 8 <= end; x += 8)
    if (!block_32f_blended(r, adelta + x, bdelta + x, D + 3 * x, A + x))
      warp_row_32f_blended_plain(src, taps, x, x + 8, D, A);
  if (x < end && !last_block<float, block_32f_blended>(r, adelta + x, bdelta + x, end - x, true, D + 3 * x, A + x))
    warp_row_32f_blended_plain(src, taps, x, end, D, A);
}
#endif

}  // namespace zandolo
