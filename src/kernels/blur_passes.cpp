#include "kernels/blur_passes.h"

#include <algorithm>

#include "kernels/wide.h"

namespace zandolo {
namespace {

// Pixels the plain row pass sums at a time, pair by pair: eight 16-bit sums, which the compiler
// keeps in one vector register; single pixels finish a row.
constexpr int ROW_BLOCK = 8;
// Pixels the plain column pass sums at a time, two pairs of taps a loop. The float sums stay in
// memory: held in registers, the compiler leaves them unvectorised; along a block it
// vectorises. Every sum is an exact integer, so adding two pairs at once changes no value.
constexpr int COLUMN_BLOCK = 64;

template <int N>
inline void row_pixels(const unsigned short* ext, int mid, const int* lo, const int* hi, const unsigned short* weight,
                       std::size_t n, int centre, float* o) {
  // No partial sum exceeds the whole, so 16 bits hold them all.
  unsigned short acc[N];
  for (int i = 0; i < N; ++i) acc[i] = static_cast<unsigned short>(ext[mid + i] * centre);
  for (std::size_t j = 0; j < n; ++j)
    for (int i = 0; i < N; ++i)
      acc[i] = static_cast<unsigned short>(acc[i] + (ext[lo[j] + i] + ext[hi[j] + i]) * weight[j]);
  for (int i = 0; i < N; ++i) o[i] = static_cast<float>(acc[i]);
}

}  // namespace

void blur_row_plain(const unsigned short* ext, int mid, const int* lo, const int* hi, const unsigned short* weight,
                    std::size_t n, int centre, float* o, int x0, int x1) {
  int x = x0;
  for (; x + ROW_BLOCK <= x1; x += ROW_BLOCK) row_pixels<ROW_BLOCK>(ext + x, mid, lo, hi, weight, n, centre, o + x);
  for (; x < x1; ++x) row_pixels<1>(ext + x, mid, lo, hi, weight, n, centre, o + x);
}

void blur_column_plain(const float* mid, const float* const* lo, const float* const* hi, const float* weight,
                       std::size_t n, float centre, unsigned char* o, int x0, int x1) {
  for (int x = x0; x < x1; x += COLUMN_BLOCK) {
    const int count = std::min(COLUMN_BLOCK, x1 - x);
    float acc[COLUMN_BLOCK];
    for (int i = 0; i < count; ++i) acc[i] = 32768.f + mid[x + i] * centre;
    std::size_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const float *a = lo[j] + x, *b = hi[j] + x, *c = lo[j + 1] + x, *d = hi[j + 1] + x;
      const float w = weight[j], v = weight[j + 1];
      for (int i = 0; i < count; ++i) acc[i] += (a[i] + b[i]) * w + (c[i] + d[i]) * v;
    }
    if (j < n) {
      const float *a = lo[j] + x, *b = hi[j] + x;
      const float w = weight[j];
      for (int i = 0; i < count; ++i) acc[i] += (a[i] + b[i]) * w;
    }
    // The weights sum to 256, so no sum reaches 256 << 16.
    for (int i = 0; i < count; ++i) o[x + i] = static_cast<unsigned char>(static_cast<int>(acc[i]) >> 16);
  }
}

#if ZANDOLO_WIDE_KERNELS
namespace {

ZANDOLO_WIDE inline __m256i load16(const unsigned short* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZANDOLO_WIDE inline __m128i load8(const unsigned short* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

ZANDOLO_WIDE void blur_row_avx2(const unsigned short* ext, int mid, const int* lo, const int* hi,
                                const unsigned short* weight, std::size_t n, int centre, float* o, int x0, int x1) {
  const __m256i kc = _mm256_set1_epi16(static_cast<short>(centre));
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    __m256i acc = _mm256_mullo_epi16(load16(ext + x + mid), kc);
    for (std::size_t j = 0; j < n; ++j)
      acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(_mm256_add_epi16(load16(ext + x + lo[j]), load16(ext + x + hi[j])),
                                                     _mm256_set1_epi16(static_cast<short>(weight[j]))));
    _mm256_storeu_ps(o + x, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc))));
    _mm256_storeu_ps(o + x + 8, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc, 1))));
  }
  // Half a block, where it fits: a narrow mask's rows are mostly tail.
  if (x + 8 <= x1) {
    __m128i acc = _mm_mullo_epi16(load8(ext + x + mid), _mm256_castsi256_si128(kc));
    for (std::size_t j = 0; j < n; ++j)
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_add_epi16(load8(ext + x + lo[j]), load8(ext + x + hi[j])),
                                               _mm_set1_epi16(static_cast<short>(weight[j]))));
    _mm256_storeu_ps(o + x, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(acc)));
    x += 8;
  }
  // GCC leaves out the clearing of the registers' upper halves before a call in tail position,
  // and plain code run with them set is slow: a row's tail would take the time of its body.
  _mm256_zeroupper();
  blur_row_plain(ext, mid, lo, hi, weight, n, centre, o, x, x1);
}

// Sums as fused multiply-adds: every product and partial sum is an exact integer below 2^24, so
// one rounding or two give the same.
ZANDOLO_WIDE void blur_column_avx2(const float* mid, const float* const* lo, const float* const* hi,
                                   const float* weight, std::size_t n, float centre, unsigned char* o, int x0, int x1) {
  const __m256 kc = _mm256_set1_ps(centre), half = _mm256_set1_ps(32768.f);
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    __m256 a0 = _mm256_fmadd_ps(_mm256_loadu_ps(mid + x), kc, half);
    __m256 a1 = _mm256_fmadd_ps(_mm256_loadu_ps(mid + x + 8), kc, half);
    for (std::size_t j = 0; j < n; ++j) {
      const __m256 kj = _mm256_set1_ps(weight[j]);
      a0 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(lo[j] + x), _mm256_loadu_ps(hi[j] + x)), kj, a0);
      a1 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(lo[j] + x + 8), _mm256_loadu_ps(hi[j] + x + 8)), kj, a1);
    }
    const __m256i q0 = _mm256_srai_epi32(_mm256_cvttps_epi32(a0), 16);
    const __m256i q1 = _mm256_srai_epi32(_mm256_cvttps_epi32(a1), 16);
    // Packing works within 128-bit halves: [0-3 8-11 | 4-7 12-15] put back in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), bytes);
  }
  if (x + 8 <= x1) {  // half a block, as in blur_row_avx2
    __m256 a = _mm256_fmadd_ps(_mm256_loadu_ps(mid + x), kc, half);
    for (std::size_t j = 0; j < n; ++j)
      a = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(lo[j] + x), _mm256_loadu_ps(hi[j] + x)),
                          _mm256_set1_ps(weight[j]), a);
    const __m256i q = _mm256_srai_epi32(_mm256_cvttps_epi32(a), 16);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(words, words));
    x += 8;
  }
  _mm256_zeroupper();  // as in blur_row_avx2
  blur_column_plain(mid, lo, hi, weight, n, centre, o, x, x1);
}
#endif

}  // namespace zandolo
