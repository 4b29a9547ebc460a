#include "kernels/area_passes.h"

#include <algorithm>

#include "kernels/wide.h"

namespace zandolo {
namespace {

constexpr int CHANNELS = 3;
// The values of one destination pixel across the block: its channels, each for every row.
constexpr int PIXEL_VALUES = CHANNELS * AREA_ROWS;
// Values the plain vertical pass sums at a time, row by row, in a loop the compiler vectorises.
constexpr int BLEND_BLOCK = 64;

// The horizontal pass in three steps, which the wide kernel also runs for its tails. The
// block's rows are laid side by side, so that each tap is one weight over every row.

// Channel values [b0, bytes) of the rows into `columns`, each value's rows side by side.
void gather_columns(const unsigned char* const* rows, int b0, int bytes, unsigned char* columns) {
  // The row pointers read once, so that the compiler vectorises along the rows.
  const unsigned char* in[AREA_ROWS];
  std::copy(rows, rows + AREA_ROWS, in);
  for (int b = b0; b < bytes; ++b)
    for (int r = 0; r < AREA_ROWS; ++r) columns[b * AREA_ROWS + r] = in[r][b];
}

// Destination pixels [d0, d1) into `values`, each pixel's channels of every row side by side.
void sum_pixels(const unsigned char* columns, const int* pixel, const float* weight, int taps, int d0, int d1,
                float* values) {
  for (int d = d0; d < d1; ++d) {
    float s[PIXEL_VALUES] = {};
    for (int t = d * taps; t < (d + 1) * taps; ++t) {
      const unsigned char* c = columns + pixel[t] * PIXEL_VALUES;
      const float w = weight[t];
      for (int i = 0; i < PIXEL_VALUES; ++i) s[i] += static_cast<float>(c[i]) * w;
    }
    std::copy(s, s + PIXEL_VALUES, values + d * PIXEL_VALUES);
  }
}

// Values [j0, n) of `values` back into rows.
void spread_values(const float* values, int j0, int n, float* const* sums) {
  for (int j = j0; j < n; ++j)
    for (int r = 0; r < AREA_ROWS; ++r) sums[r][j] = values[j * AREA_ROWS + r];
}

// Rounded to the nearest whole number, ties to even, as the processor's conversion does in its
// default mode: adding 1.5 · 2^23 leaves no fraction bits, so the addition rounds, and taking
// it away again is exact.
unsigned char to_byte(float v) {
  constexpr float ROUNDER = 12582912.f;
  return static_cast<unsigned char>((std::clamp(v, 0.f, 255.f) + ROUNDER) - ROUNDER);
}

}  // namespace

void area_rows_plain(const unsigned char* const* rows, int bytes, const int* pixel, const float* weight, int taps,
                     int width, unsigned char* columns, float* values, float* const* sums) {
  gather_columns(rows, 0, bytes, columns);
  sum_pixels(columns, pixel, weight, taps, 0, width, values);
  spread_values(values, 0, width * CHANNELS, sums);
}

void area_blend_plain(const float* const* rows, const float* beta, int count, unsigned char* dst, int j0, int j1) {
  for (int j = j0; j < j1; j += BLEND_BLOCK) {
    const int m = std::min(BLEND_BLOCK, j1 - j);
    float sum[BLEND_BLOCK];
    for (int i = 0; i < m; ++i) sum[i] = rows[0][j + i] * beta[0];
    for (int k = 1; k < count; ++k) {
      const float* row = rows[k] + j;
      const float b = beta[k];
      for (int i = 0; i < m; ++i) sum[i] += row[i] * b;
    }
    for (int i = 0; i < m; ++i) dst[j + i] = to_byte(sum[i]);
  }
}

#if ZANDOLO_WIDE_KERNELS
namespace {

// Sixteen channel values of the eight rows into `columns`, each value's rows side by side.
ZANDOLO_WIDE inline void transpose_bytes(const unsigned char* const* rows, int b, unsigned char* columns) {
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
ZANDOLO_WIDE inline __m256 column(const unsigned char* c) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c))));
}

// Eight values of eight rows each (v[i] is value i) into eight rows of eight values each.
ZANDOLO_WIDE inline void transpose8(__m256* v) {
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

// The packed bytes of the rounded values in `lo` and `hi`, eight each.
ZANDOLO_WIDE inline __m128i to_bytes(__m256 lo, __m256 hi) {
  // Rounding follows the processor's mode, ties to even by default.
  const __m256i words =
      _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_cvtps_epi32(lo), _mm256_cvtps_epi32(hi)), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

}  // namespace

// Lanes are source rows, so every tap is one broadcast weight for eight rows and no lane ever
// waits on a gather. Multiplications and additions stay separate instructions, so the rounding
// is the plain twin's.
ZANDOLO_WIDE void area_rows_avx2(const unsigned char* const* rows, int bytes, const int* pixel, const float* weight,
                                 int taps, int width, unsigned char* columns, float* values, float* const* sums) {
  static_assert(AREA_ROWS == 8, "one row per lane");
  int b = 0;
  for (; b + 16 <= bytes; b += 16) transpose_bytes(rows, b, columns);
  gather_columns(rows, b, bytes, columns);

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
  sum_pixels(columns, pixel, weight, taps, d, width, values);

  const int n = width * CHANNELS;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_ps(values + (j + i) * 8);
    transpose8(v);
    for (int r = 0; r < 8; ++r) _mm256_storeu_ps(sums[r] + j, v[r]);
  }
  spread_values(values, j, n, sums);
}

ZANDOLO_WIDE void area_blend_avx2(const float* const* rows, const float* beta, int count, unsigned char* dst, int j0,
                                  int j1) {
  int j = j0;
  for (; j + 16 <= j1; j += 16) {
    const __m256 b0 = _mm256_set1_ps(beta[0]);
    __m256 lo = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + j), b0), hi = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + j + 8), b0);
    for (int k = 1; k < count; ++k) {
      const __m256 bk = _mm256_set1_ps(beta[k]);
      lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_loadu_ps(rows[k] + j), bk));
      hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_loadu_ps(rows[k] + j + 8), bk));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), to_bytes(lo, hi));
  }
  // The last few values as one more block that reads and writes only what is there: at a row's
  // end that costs less than a call of the plain twin.
  if (j < j1) {
    const int m = j1 - j;
    const __m256i first = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lo_lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(m), first);
    const __m256i hi_lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(m - 8), first);
    const __m256 b0 = _mm256_set1_ps(beta[0]);
    __m256 lo = _mm256_mul_ps(_mm256_maskload_ps(rows[0] + j, lo_lanes), b0);
    __m256 hi = _mm256_mul_ps(_mm256_maskload_ps(rows[0] + j + 8, hi_lanes), b0);
    for (int k = 1; k < count; ++k) {
      const __m256 bk = _mm256_set1_ps(beta[k]);
      lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_maskload_ps(rows[k] + j, lo_lanes), bk));
      hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_maskload_ps(rows[k] + j + 8, hi_lanes), bk));
    }
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), to_bytes(lo, hi));
    std::copy(bytes, bytes + m, dst + j);
  }
}
#endif

}  // namespace zandolo
