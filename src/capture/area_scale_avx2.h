// area_scale's two passes with 256-bit vectors, run where platform::wide_kernels() allows;
// elsewhere they do nothing. Give exactly the values of the plain path. Any thread.
#pragma once

namespace zandolo {

// Source rows at a time in the horizontal pass: one per lane of a float vector.
inline constexpr int AREA_WIDE_ROWS = 8;

// The horizontal pass of AREA_WIDE_ROWS source rows at once. rows[r] holds `bytes` channel
// values (BGR). Destination pixel d is the sum, in tap order, of source pixel pixel[d·taps + t]
// times weight[d·taps + t], started from 0, per channel; sums[r] receives width·3 floats.
// `columns` (bytes·8 + 8 bytes) and `values` (width·3·8 floats) are scratch.
void area_rows_avx2(const unsigned char* const* rows, int bytes, const int* pixel, const float* weight, int taps,
                    int width, unsigned char* columns, float* values, float* const* sums);

// The vertical pass of one destination row from `count` horizontal sum rows: value j is
// beta[0]·rows[0][j] + beta[1]·rows[1][j] + ..., added in that order, rounded to the nearest
// (ties to even) and clamped to 0..255. Writes values from 0 while 16 more fit in n; returns
// how many it wrote.
int area_blend_avx2(const float* const* rows, const float* beta, int count, int n, unsigned char* dst);

}  // namespace zandolo
