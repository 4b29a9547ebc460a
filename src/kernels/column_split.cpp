#include "kernels/column_split.h"

#include "kernels/wide.h"

namespace zandolo {

void column_split_plain(const float* src, int n, float* even, float* odd) {
  for (int j = 0; j < n / 2; ++j) {
    even[j] = src[2 * j];
    odd[j] = src[2 * j + 1];
  }
  if (n % 2) even[n / 2] = src[n - 1];
}

#if ZANDOLO_WIDE_KERNELS
ZANDOLO_WIDE void column_split_avx2(const float* src, int n, float* even, float* odd) {
  int j = 0;
  for (; 2 * j + 16 <= n; j += 8) {
    const __m256 a = _mm256_loadu_ps(src + 2 * j), b = _mm256_loadu_ps(src + 2 * j + 8);
    // Within each 128-bit lane the shuffle takes two columns of a, then two of b; the 64-bit
    // permute then puts the four pairs back in column order.
    const __m256d e = _mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88));
    const __m256d o = _mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD));
    _mm256_storeu_ps(even + j, _mm256_castpd_ps(_mm256_permute4x64_pd(e, 0xD8)));
    _mm256_storeu_ps(odd + j, _mm256_castpd_ps(_mm256_permute4x64_pd(o, 0xD8)));
  }
  column_split_plain(src + 2 * j, n - 2 * j, even + j, odd + j);
}
#endif

}  // namespace zandolo
