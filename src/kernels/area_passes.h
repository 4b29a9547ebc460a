// The two passes of the area scale (capture/area_scale.h) of 8-bit BGR pictures: a horizontal
// pass of weighted sums over source pixels, a block of source rows at a time, then a vertical one
// over the horizontal sums of a few rows. Every value is a float sum taken term by term in tap
// order, a product and a sum rounded apart, so both twins give the same values. Pure; any thread.
#pragma once

namespace zandolo {

// Source rows the horizontal pass takes at a time: one per lane of a 256-bit float vector.
inline constexpr int AREA_ROWS = 8;

// The horizontal pass of AREA_ROWS source rows at once. rows[r] holds `bytes` channel values
// (BGR). Destination pixel d of row r, channel k, is the sum over t of the channel value of
// source pixel pixel[d·taps + t] times weight[d·taps + t], started from 0 and added in t order;
// sums[r] receives width·3 floats. `columns` (bytes·AREA_ROWS bytes) and `values`
// (width·3·AREA_ROWS floats) are scratch.
void area_rows_plain(const unsigned char* const* rows, int bytes, const int* pixel, const float* weight, int taps,
                     int width, unsigned char* columns, float* values, float* const* sums);
void area_rows_avx2(const unsigned char* const* rows, int bytes, const int* pixel, const float* weight, int taps,
                    int width, unsigned char* columns, float* values, float* const* sums);

// The vertical pass, values [j0, j1) of one destination row from `count` rows of horizontal sums:
// dst[j] is beta[0]·rows[0][j] + beta[1]·rows[1][j] + ..., added in that order, rounded to the
// nearest whole number (ties to even) and held to 0..255.
void area_blend_plain(const float* const* rows, const float* beta, int count, unsigned char* dst, int j0, int j1);
void area_blend_avx2(const float* const* rows, const float* beta, int count, unsigned char* dst, int j0, int j1);

}  // namespace zandolo
