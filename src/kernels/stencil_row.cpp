#include "kernels/stencil_row.h"

#include "kernels/wide.h"

namespace zandolo {

void stencil_row_plain(const float* const* p, const float* k, float bias, float* out, int n) {
  const float *p0 = p[0], *p1 = p[1], *p2 = p[2], *p3 = p[3], *p4 = p[4], *p5 = p[5], *p6 = p[6], *p7 = p[7],
              *p8 = p[8];
  for (int x = 0; x < n; ++x)
    out[x] = (bias + k[0] * p0[x] + k[1] * p1[x] + k[2] * p2[x]) + (k[3] * p3[x] + k[4] * p4[x] + k[5] * p5[x]) +
             (k[6] * p6[x] + k[7] * p7[x] + k[8] * p8[x]);
}

#if ZANDOLO_WIDE_KERNELS
namespace {

// Eight floats from `at`; when Masked, only the lanes set in `lanes`, the others read as zero.
template <bool Masked>
ZANDOLO_WIDE [[gnu::always_inline]] inline __m256 load8(const float* at, __m256i lanes) {
  return Masked ? _mm256_maskload_ps(at, lanes) : _mm256_loadu_ps(at);
}

// Outputs x ... x + 7, the taps' weights in k. The second and third groups start from their
// middle product and fuse the first and last into it: the order GCC gave this sum when it was a
// loop left to the compiler, so the networks' outputs stayed bit for bit the same.
template <bool Masked>
ZANDOLO_WIDE [[gnu::always_inline]] inline __m256 taps8(const float* const* p, const __m256* k, __m256 bias, int x,
                                                       __m256i lanes) {
  __m256 a = _mm256_fmadd_ps(k[0], load8<Masked>(p[0] + x, lanes), bias);
  a = _mm256_fmadd_ps(k[1], load8<Masked>(p[1] + x, lanes), a);
  a = _mm256_fmadd_ps(k[2], load8<Masked>(p[2] + x, lanes), a);
  __m256 b = _mm256_mul_ps(k[4], load8<Masked>(p[4] + x, lanes));
  b = _mm256_fmadd_ps(k[3], load8<Masked>(p[3] + x, lanes), b);
  b = _mm256_fmadd_ps(k[5], load8<Masked>(p[5] + x, lanes), b);
  __m256 c = _mm256_mul_ps(k[7], load8<Masked>(p[7] + x, lanes));
  c = _mm256_fmadd_ps(k[6], load8<Masked>(p[6] + x, lanes), c);
  c = _mm256_fmadd_ps(k[8], load8<Masked>(p[8] + x, lanes), c);
  return _mm256_add_ps(_mm256_add_ps(a, b), c);
}

}  // namespace

ZANDOLO_WIDE void stencil_row_avx2(const float* const* p, const float* k, float bias, float* out, int n) {
  __m256 weights[9];
  for (int t = 0; t < 9; ++t) weights[t] = _mm256_set1_ps(k[t]);
  const __m256 b = _mm256_set1_ps(bias);
  const __m256i all = _mm256_set1_epi32(-1);
  int x = 0;
  for (; x + 8 <= n; x += 8) _mm256_storeu_ps(out + x, taps8<false>(p, weights, b, x, all));
  if (x == n) return;
  // The last few outputs as one more vector, so that they round as the others do: the last
  // eight again where the row has them (the same sums, written twice), a masked vector where
  // it is shorter. Masked stores cost many times a store on some processors.
  if (n >= 8) return _mm256_storeu_ps(out + n - 8, taps8<false>(p, weights, b, n - 8, all));
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_maskstore_ps(out, lanes, taps8<true>(p, weights, b, 0, lanes));
}
#endif

}  // namespace zandolo
