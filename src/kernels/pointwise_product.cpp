#include "kernels/pointwise_product.h"

#include <algorithm>

#include "kernels/wide.h"

namespace zandolo {

std::vector<float> pack_weights(const float* w, int out_c, int in_c) {
  std::vector<float> packed(static_cast<size_t>(out_c) * in_c);
  for (int o = 0; o < out_c; ++o) {
    const int first = o - o % kBlockOuts, n = std::min(kBlockOuts, out_c - first);
    for (int i = 0; i < in_c; ++i)
      packed[static_cast<size_t>(first) * in_c + static_cast<size_t>(i) * n + (o - first)] =
          w[static_cast<size_t>(o) * in_c + i];
  }
  return packed;
}

void pointwise_product_plain(const float* w, const float* bias, const float* x, size_t step, const float* z, int z_c,
                             size_t z_step, const float* slopes, float* y, int in_c, int out_c, size_t plane,
                             size_t p0, size_t p1) {
  for (int o = 0; o < out_c; ++o) {
    const int first = o - o % kBlockOuts, n = std::min(kBlockOuts, out_c - first);
    const float* wo = w + static_cast<size_t>(first) * in_c + (o - first);
    float* row = y + o * plane;
    std::fill(row + p0, row + p1, bias[o]);
    for (int i = 0; i < in_c; ++i) {
      const float wt = wo[static_cast<size_t>(i) * n];
      const float* xi = x + i * step;
      for (size_t p = p0; p < p1; ++p) row[p] += wt * xi[p];
    }
    if (z && o < z_c)
      for (size_t p = p0; p < p1; ++p) row[p] += z[o * z_step + p];
    if (slopes)
      for (size_t p = p0; p < p1; ++p) row[p] = row[p] < 0 ? row[p] * slopes[o] : row[p];
  }
}

#if ZANDOLO_WIDE_KERNELS
namespace {

// Vector k of a row of Vecs vectors; when Masked, the last one holds only the pixels in `last`.
template <int Vecs, bool Masked>
ZANDOLO_WIDE [[gnu::always_inline]] inline __m256 load_vector(const float* p, int k, __m256i last) {
  return Masked && k == Vecs - 1 ? _mm256_maskload_ps(p + 8 * k, last) : _mm256_loadu_ps(p + 8 * k);
}

// Outs output channels by Vecs x 8 pixels kept in registers: each input vector loaded serves
// Outs multiply-adds, where a plain loop loads and stores the output for every one. When Masked,
// the last vector reads and writes only the pixels in `last`.
template <int Outs, int Vecs, bool Masked>
ZANDOLO_WIDE [[gnu::always_inline]] inline void pointwise_block(const float* w, const float* bias, const float* x,
                                                               size_t step, const float* z, int z_c, size_t z_step,
                                                               const float* slopes, float* y, int in_c, size_t plane,
                                                               __m256i last) {
  __m256 acc[Outs][Vecs];
  for (int r = 0; r < Outs; ++r)
    for (int k = 0; k < Vecs; ++k) acc[r][k] = _mm256_set1_ps(bias[r]);
  for (int i = 0; i < in_c; ++i, w += Outs) {
    const float* xi = x + i * step;
    __m256 v[Vecs];
    for (int k = 0; k < Vecs; ++k) v[k] = load_vector<Vecs, Masked>(xi, k, last);
    for (int r = 0; r < Outs; ++r) {
      const __m256 wr = _mm256_broadcast_ss(w + r);
      for (int k = 0; k < Vecs; ++k) acc[r][k] = _mm256_fmadd_ps(wr, v[k], acc[r][k]);
    }
  }
  // Every row index a constant, so that the sums stay in registers.
  if (z)
    for (int r = 0; r < Outs; ++r)
      if (r < z_c)
        for (int k = 0; k < Vecs; ++k)
          acc[r][k] = _mm256_add_ps(acc[r][k], load_vector<Vecs, Masked>(z + r * z_step, k, last));
  if (slopes)
    for (int r = 0; r < Outs; ++r) {
      const __m256 slope = _mm256_broadcast_ss(slopes + r);
      for (int k = 0; k < Vecs; ++k)
        acc[r][k] = _mm256_blendv_ps(acc[r][k], _mm256_mul_ps(acc[r][k], slope),
                                     _mm256_cmp_ps(acc[r][k], _mm256_setzero_ps(), _CMP_LT_OQ));
    }
  for (int r = 0; r < Outs; ++r)
    for (int k = 0; k < Vecs; ++k) {
      if (Masked && k == Vecs - 1) _mm256_maskstore_ps(y + r * plane + 8 * k, last, acc[r][k]);
      else _mm256_storeu_ps(y + r * plane + 8 * k, acc[r][k]);
    }
}

// Blocks of Vecs x 8 pixels for every output channel, kBlockOuts at a time: with two vectors
// that is twelve sums, the two inputs and a weight in sixteen registers. More would spill.
template <int Vecs, bool Masked>
ZANDOLO_WIDE [[gnu::always_inline]] inline void pointwise_columns(const float* w, const float* bias, const float* x,
                                                                 size_t step, const float* z, int z_c, size_t z_step,
                                                                 const float* slopes, float* y, int in_c, int out_c,
                                                                 size_t plane, __m256i last) {
  int o = 0;
  for (; o + kBlockOuts <= out_c; o += kBlockOuts)
    pointwise_block<kBlockOuts, Vecs, Masked>(w + static_cast<size_t>(o) * in_c, bias + o, x, step,
                                              z ? z + o * z_step : z, z_c - o, z_step, slopes ? slopes + o : slopes,
                                              y + o * plane, in_c, plane, last);
  w += static_cast<size_t>(o) * in_c, bias += o, y += o * plane, z_c -= o;
  if (z) z += o * z_step;
  if (slopes) slopes += o;
  static_assert(kBlockOuts == 6, "one case for each number of outputs the last block may hold");
  switch (out_c - o) {
    case 5: return pointwise_block<5, Vecs, Masked>(w, bias, x, step, z, z_c, z_step, slopes, y, in_c, plane, last);
    case 4: return pointwise_block<4, Vecs, Masked>(w, bias, x, step, z, z_c, z_step, slopes, y, in_c, plane, last);
    case 3: return pointwise_block<3, Vecs, Masked>(w, bias, x, step, z, z_c, z_step, slopes, y, in_c, plane, last);
    case 2: return pointwise_block<2, Vecs, Masked>(w, bias, x, step, z, z_c, z_step, slopes, y, in_c, plane, last);
    case 1: return pointwise_block<1, Vecs, Masked>(w, bias, x, step, z, z_c, z_step, slopes, y, in_c, plane, last);
  }
}

}  // namespace

ZANDOLO_WIDE void pointwise_product_avx2(const float* w, const float* bias, const float* x, size_t step,
                                         const float* z, int z_c, size_t z_step, const float* slopes, float* y,
                                         int in_c, int out_c, size_t plane, size_t p0, size_t p1) {
  const __m256i all = _mm256_set1_epi32(-1);
  size_t p = p0;
  for (; p + 16 <= p1; p += 16)
    pointwise_columns<2, false>(w, bias, x + p, step, z ? z + p : z, z_c, z_step, slopes, y + p, in_c, out_c, plane,
                                all);
  if (p == p1) return;
  // The last pixels in one or two vectors, the last of them masked, so that they round as the
  // others do.
  const int left = static_cast<int>(p1 - p);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last = _mm256_cmpgt_epi32(_mm256_set1_epi32(left - 8 * ((left - 1) / 8)), lane);
  if (left > 8)
    return pointwise_columns<2, true>(w, bias, x + p, step, z ? z + p : z, z_c, z_step, slopes, y + p, in_c, out_c,
                                      plane, last);
  pointwise_columns<1, true>(w, bias, x + p, step, z ? z + p : z, z_c, z_step, slopes, y + p, in_c, out_c, plane, last);
}
#endif

}  // namespace zandolo
