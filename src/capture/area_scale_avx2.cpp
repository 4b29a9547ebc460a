#include "capture/area_scale_avx2.h"

#include "platform/cpu.h"

#if ZANDOLO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace zandolo {

#if ZANDOLO_WIDE_KERNELS

namespace {

// Sixteen channel values of eight rows into `columns`, each value's eight rows side by side.
__attribute__((target("avx2"))) inline void transpose_bytes(const unsigned char* const* rows, int b,
                                                            unsigned char* columns) {
  __m128i a[8], p[8], q[8];
  for (int r = 0; r < 8; ++r) a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + b));
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    p[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {  // rows 0-3, then 4-7
    q[4 * h] = _mm_unpacklo_epi16(p[4 * h], p[4 * h + 2]);
    q[4 * h + 1] = _mm_unpackhi_epi16(p[4 * h], p[4 * h + 2]);
    q[4 * h + 2] = _mm_unpacklo_epi16(p[4 * h + 1], p[4 * h + 3]);
    q[4 * h + 3] = _mm_unpackhi_epi16(p[4 * h + 1], p[4 * h + 3]);
  }
  __m128i* out = reinterpret_cast<__m128i*>(columns + b * 8);
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(out + 2 * k, _mm_unpacklo_epi32(q[k], q[k + 4]));
    _mm_storeu_si128(out + 2 * k + 1, _mm_unpackhi_epi32(q[k], q[k + 4]));
  }
}

// One channel value's eight rows as floats.
__attribute__((target("avx2"))) inline __m256 column(const unsigned char* c) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c))));
}

// Eight values of eight rows each (v[i] is value i) into eight rows of eight values each.
__attribute__((target("avx2"))) inline void transpose8(__m256* v) {
  __m256 t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0x44);
    u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0xEE);
    u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
    u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    v[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}

}  // namespace

// Lanes are source rows, so every tap is one broadcast weight for eight rows and no lane
// ever waits on a gather. Multiplications and additions stay separate instructions (no fused
// multiply-add in this target), so the rounding is the plain path's.
__attribute__((target("avx2"))) void area_rows_avx2(const unsigned char* const* rows, int bytes, const int* pixel,
                                                    const float* weight, int taps, int width, unsigned char* columns,
                                                    float* values, float* const* sums) {
  int b = 0;
  for (; b + 16 <= bytes; b += 16) transpose_bytes(rows, b, columns);
  for (; b < bytes; ++b)
    for (int r = 0; r < 8; ++r) columns[b * 8 + r] = rows[r][b];

  // Two destination pixels at a time: six independent sums keep the adders busy.
  int d = 0;
  for (; d + 2 <= width; d += 2) {
    __m256 s[6];
    for (__m256& v : s) v = _mm256_setzero_ps();
    for (int t = d * taps; t < (d + 1) * taps; ++t) {
      const unsigned char* c = columns + pixel[t] * 24;
      const unsigned char* e = columns + pixel[t + taps] * 24;
      const __m256 w = _mm256_broadcast_ss(weight + t), x = _mm256_broadcast_ss(weight + t + taps);
      for (int k = 0; k < 3; ++k) {
        s[k] = _mm256_add_ps(s[k], _mm256_mul_ps(column(c + 8 * k), w));
        s[k + 3] = _mm256_add_ps(s[k + 3], _mm256_mul_ps(column(e + 8 * k), x));
      }
    }
    for (int k = 0; k < 6; ++k) _mm256_storeu_ps(values + d * 24 + 8 * k, s[k]);
  }
  for (; d < width; ++d) {
    __m256 s[3];
    for (__m256& v : s) v = _mm256_setzero_ps();
    for (int t = d * taps; t < (d + 1) * taps; ++t) {
      const unsigned char* c = columns + pixel[t] * 24;
      const __m256 w = _mm256_broadcast_ss(weight + t);
      for (int k = 0; k < 3; ++k) s[k] = _mm256_add_ps(s[k], _mm256_mul_ps(column(c + 8 * k), w));
    }
    for (int k = 0; k < 3; ++k) _mm256_storeu_ps(values + d * 24 + 8 * k, s[k]);
  }

  const int n = width * 3;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_ps(values + (j + i) * 8);
    transpose8(v);
    for (int r = 0; r < 8; ++r) _mm256_storeu_ps(sums[r] + j, v[r]);
  }
  for (; j < n; ++j)
    for (int r = 0; r < 8; ++r) sums[r][j] = values[j * 8 + r];
}

__attribute__((target("avx2"))) int area_blend_avx2(const float* const* rows, const float* beta, int count, int n,
                                                    unsigned char* dst) {
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256 b0 = _mm256_set1_ps(beta[0]);
    __m256 lo = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + j), b0), hi = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + j + 8), b0);
    for (int k = 1; k < count; ++k) {
      const __m256 bk = _mm256_set1_ps(beta[k]);
      lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_loadu_ps(rows[k] + j), bk));
      hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_loadu_ps(rows[k] + j + 8), bk));
    }
    // Rounding follows the processor's mode, ties to even, as cvRound does.
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_cvtps_epi32(lo), _mm256_cvtps_epi32(hi)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  return j;
}

#else

void area_rows_avx2(const unsigned char* const*, int, const int*, const float*, int, int, unsigned char*, float*,
                    float* const*) {}
int area_blend_avx2(const float* const*, const float*, int, int, unsigned char*) { return 0; }

#endif

}  // namespace zandolo
