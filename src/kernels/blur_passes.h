// The two passes of the mask blur (engine/mask_blur.h), one row of output at a time: a symmetric
// kernel of whole-number weights summing to 256, taken as its centre and mirrored pairs of taps.
// Every sum is an exact integer, so both twins give the same values. Pure; any thread.
#pragma once

#include <cstddef>

namespace zandolo {

// The row pass, pixels [x0, x1) of one row: o[x] = centre · ext[x + mid] + Σ weight[j] ·
// (ext[x + lo[j]] + ext[x + hi[j]]) over the n pairs, as float. `ext` is the row of 8-bit values
// with its borders reflected, so that every offset lands inside it; no sum exceeds 255 · 256.
void blur_row_plain(const unsigned short* ext, int mid, const int* lo, const int* hi, const unsigned short* weight,
                    std::size_t n, int centre, float* o, int x0, int x1);
void blur_row_avx2(const unsigned short* ext, int mid, const int* lo, const int* hi, const unsigned short* weight,
                   std::size_t n, int centre, float* o, int x0, int x1);

// The column pass, pixels [x0, x1) of one row: o[x] = (32768 + centre · mid[x] + Σ weight[j] ·
// (lo[j][x] + hi[j][x])) >> 16, to 8 bits. `mid` is the row-pass row at the output row, lo[j]
// and hi[j] the rows at the pair's distance above and below; every value is a row-pass sum, so
// every partial sum stays below 2^24, where floats are exact.
void blur_column_plain(const float* mid, const float* const* lo, const float* const* hi, const float* weight,
                       std::size_t n, float centre, unsigned char* o, int x0, int x1);
void blur_column_avx2(const float* mid, const float* const* lo, const float* const* hi, const float* weight,
                      std::size_t n, float centre, unsigned char* o, int x0, int x1);

}  // namespace zandolo
