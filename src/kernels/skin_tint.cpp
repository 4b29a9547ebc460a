#include "kernels/skin_tint.h"

#include "kernels/wide.h"

namespace zandolo {

void skin_distance_row_plain(const float* row, const float* skin, float width2, float* n, int width) {
  for (int x = 0; x < width; ++x) {
    const float e0 = row[3 * x] - skin[0], e1 = row[3 * x + 1] - skin[1], e2 = row[3 * x + 2] - skin[2];
    n[x] = (e0 * e0 + e1 * e1 + e2 * e2) / -width2;
  }
}

void tint_row_plain(float* row, const float* like, const float* diff, float t, float unlike, int width) {
  for (int x = 0; x < width; ++x) {
    const float full = like[x] * t, part = (1.f - like[x]) * t * unlike;
    for (int k = 0; k < 3; ++k) row[3 * x + k] += diff[k] * full + diff[k] * part;
  }
}

#if ZANDOLO_WIDE_KERNELS
ZANDOLO_WIDE void skin_distance_row_avx2(const float* row, const float* skin, float width2, float* n, int width) {
  // Eight pixels are 24 interleaved channel values in three vectors. Each channel's eight values
  // are blended together from the three (lanes 0, 3, 6 of the first, 1, 4, 7 of the second and
  // 2, 5 of the third for channel 0, and so on round), then put in pixel order.
  const __m256i order[3] = {_mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5), _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6),
                            _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)};
  const __m256 s0 = _mm256_set1_ps(skin[0]), s1 = _mm256_set1_ps(skin[1]), s2 = _mm256_set1_ps(skin[2]);
  const __m256 minus_width2 = _mm256_set1_ps(-width2);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const float* p = row + 3 * x;
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
    const __m256 c0 = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24);
    const __m256 c1 = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49);
    const __m256 c2 = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92);
    const __m256 e0 = _mm256_sub_ps(_mm256_permutevar8x32_ps(c0, order[0]), s0);
    const __m256 e1 = _mm256_sub_ps(_mm256_permutevar8x32_ps(c1, order[1]), s1);
    const __m256 e2 = _mm256_sub_ps(_mm256_permutevar8x32_ps(c2, order[2]), s2);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e0, e0), _mm256_mul_ps(e1, e1)), _mm256_mul_ps(e2, e2));
    // -(s / w) is (-s) / w exactly: rounding is symmetric.
    _mm256_storeu_ps(n + x, _mm256_div_ps(sum, minus_width2));
  }
  _mm256_zeroupper();
  skin_distance_row_plain(row + 3 * x, skin, width2, n + x, width - x);
}

ZANDOLO_WIDE void tint_row_avx2(float* row, const float* like, const float* diff, float t, float unlike, int width) {
  // Eight pixels are 24 interleaved channel values: three vectors whose channel order repeats,
  // each pixel's weights spread over its three channels.
  const __m256 d[3] = {_mm256_setr_ps(diff[0], diff[1], diff[2], diff[0], diff[1], diff[2], diff[0], diff[1]),
                       _mm256_setr_ps(diff[2], diff[0], diff[1], diff[2], diff[0], diff[1], diff[2], diff[0]),
                       _mm256_setr_ps(diff[1], diff[2], diff[0], diff[1], diff[2], diff[0], diff[1], diff[2])};
  const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                             _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
  const __m256 vt = _mm256_set1_ps(t), vu = _mm256_set1_ps(unlike), one = _mm256_set1_ps(1.f);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256 w = _mm256_loadu_ps(like + x);
    const __m256 full = _mm256_mul_ps(w, vt), part = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, w), vt), vu);
    float* p = row + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const __m256 fk = _mm256_permutevar8x32_ps(full, spread[k]), pk = _mm256_permutevar8x32_ps(part, spread[k]);
      const __m256 gain = _mm256_add_ps(_mm256_mul_ps(d[k], fk), _mm256_mul_ps(d[k], pk));
      _mm256_storeu_ps(p + 8 * k, _mm256_add_ps(_mm256_loadu_ps(p + 8 * k), gain));
    }
  }
  _mm256_zeroupper();
  tint_row_plain(row + 3 * x, like + x, diff, t, unlike, width - x);
}
#endif

}  // namespace zandolo
