/*
 * Blends a row of float colour over a fixed background by float alpha into 8-bit pixels. The wide
 * twin takes eight pixels a pass as three vectors of interleaved channels, copies a background
 * block built once wherever all eight alphas are zero, and leaves the last pixels to the plain
 * loop.
 */
#include "kernels/compose_row.h"

#include <algorithm>

#include "kernels/wide.h"

namespace zandolo {

void compose_row_plain(const float* C, const float* A, unsigned char* O, int x0, int x1, const float* bg) {
  for (int x = x0; x < x1; ++x)
    for (int k = 0; k < 3; ++k)
      O[3 * x + k] = static_cast<unsigned char>(std::clamp(C[3 * x + k] * A[x] + bg[k] * (1.f - A[x]), 0.f, 255.f));
}

#if ZANDOLO_WIDE_KERNELS
ZANDOLO_WIDE void compose_row_avx2(const float* C, const float* A, unsigned char* O, int x0, int x1,
                                   const float* bg) {
  // Eight pixels are 24 interleaved channel values: three vectors whose channel order repeats.
  const __m256 bgv[3] = {_mm256_setr_ps(bg[0], bg[1], bg[2], bg[0], bg[1], bg[2], bg[0], bg[1]),
                         _mm256_setr_ps(bg[2], bg[0], bg[1], bg[2], bg[0], bg[1], bg[2], bg[0]),
                         _mm256_setr_ps(bg[1], bg[2], bg[0], bg[1], bg[2], bg[0], bg[1], bg[2])};
  // Lane i of spread[k] holds the pixel of channel value 8k + i. In the second vector, values 8 to
  // 15, value 8 is pixel 2's last channel and 15 is pixel 5's first, hence 2, 3, 3, 3, 4, 4, 4, 5.
  const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                             _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
  const __m256 one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.f);
  // Eight pixels of background, for the stretches where alpha is 0.
  alignas(32) unsigned char plain[32];
  {
    // Each pack works within 128-bit halves, and each 0xD8 permute puts the 64-bit pieces back in
    // pixel order. Of the 32 bytes, the first 24 are the block and the last 8 are a spare copy of
    // the third vector.
    __m256i q[3];
    for (int k = 0; k < 3; ++k) q[k] = _mm256_cvttps_epi32(bgv[k]);
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[2], q[2]), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(plain), _mm256_permute4x64_epi64(_mm256_packus_epi16(w, v), 0xD8));
  }
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    const __m256 a = _mm256_loadu_ps(A + x);
    unsigned char* o = O + 3 * x;
    // The compare is unordered, so a NaN alpha counts as nonzero and takes the full path. Only
    // eight zeros, of either sign, copy the background.
    if (_mm256_movemask_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_UQ)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_load_si128(reinterpret_cast<const __m128i*>(plain)));
      _mm_storeu_si64(o + 16, _mm_load_si128(reinterpret_cast<const __m128i*>(plain + 16)));
      continue;
    }
    __m256i q[3];
    for (int k = 0; k < 3; ++k) {
      const __m256 ak = _mm256_permutevar8x32_ps(a, spread[k]);
      const __m256 c = _mm256_loadu_ps(C + 3 * x + 8 * k);
      const __m256 out = _mm256_add_ps(_mm256_mul_ps(c, ak), _mm256_mul_ps(bgv[k], _mm256_sub_ps(one, ak)));
      q[k] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(out, zero), top));
    }
    // Packed as the background block was.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[2], q[2]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, v), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storeu_si64(o + 16, _mm256_extracti128_si256(bytes, 1));
  }
  compose_row_plain(C, A, O, x, x1, bg);
}
#endif

}  // namespace zandolo
