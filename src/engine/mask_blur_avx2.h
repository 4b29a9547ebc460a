// The mask blur's two passes sixteen pixels at a time with 256-bit vectors, run where
// platform::wide_kernels() allows; elsewhere they write nothing. Give exactly the values of the
// plain passes: every sum is an exact integer either way. Any thread.
#pragma once

#include <cstddef>

namespace zandolo {

// The row pass from pixel x on, while sixteen more fit before w: o[x] = centre · ext[x + mid] +
// Σ weight[j] · (ext[x + lo[j]] + ext[x + hi[j]]) over the n mirrored pairs, in 16 bits, as
// float. `ext` is the row with its reflected borders. Returns the first pixel not written.
int blur_row_avx2(const unsigned short* ext, int mid, const int* lo, const int* hi, const unsigned short* weight,
                  std::size_t n, int centre, float* o, int x, int w);

// The column pass from pixel x on, while sixteen more fit before w: o[x] = trunc(32768 +
// centre · mid[x] + Σ weight[j] · (lo[j][x] + hi[j][x])) >> 16, saturated to 8 bits. Returns
// the first pixel not written.
int blur_column_avx2(const float* mid, const float* const* lo, const float* const* hi, const float* weight,
                     std::size_t n, float centre, unsigned char* o, int x, int w);

}  // namespace zandolo
