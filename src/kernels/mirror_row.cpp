#include "kernels/mirror_row.h"

#include "kernels/wide.h"

namespace zandolo {

void mirror_row_plain(const unsigned char* src, unsigned char* dst, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = src + 3 * (width - 1 - x);
    dst[3 * x] = p[0];
    dst[3 * x + 1] = p[1];
    dst[3 * x + 2] = p[2];
  }
}

#if ZANDOLO_WIDE_KERNELS
ZANDOLO_WIDE void mirror_row_avx2(const unsigned char* src, unsigned char* dst, int width) {
  // A block is ten pixels, five in each 128-bit lane: the lane of the block's right half goes
  // first, loaded one byte early so that every read stays inside the row; each lane's five
  // pixels are reversed by one byte shuffle, and the second lane's store covers the first's
  // spare byte. The last store overwrites the byte after the block, so a block is taken only
  // where a pixel follows it.
  const __m256i reverse = _mm256_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1,  //
                                           12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1);
  int x = 0;
  for (; x + 11 <= width; x += 10) {
    const unsigned char* s = src + 3 * (width - 10 - x);  // the block's leftmost source pixel
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 14));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(right), left, 1), reverse);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 15), _mm256_extracti128_si256(v, 1));
  }
  // The pixels left are the mirror of the row's first width - x.
  mirror_row_plain(src, dst + 3 * x, width - x);
}
#endif

}  // namespace zandolo
