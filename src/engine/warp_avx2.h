// warp_blend's rows eight pixels at a time with 256-bit vectors, run where
// platform::wide_kernels() allows; elsewhere they write nothing. Give exactly the values of
// warp_blend's plain path. Any thread.
#pragma once

#include <cstddef>

namespace zandolo {

// One destination row of warp_blend for a CV_8UC4 source onto empty layers: samples the
// pixels from `x` on, eight at a time, while all eight 2 x 2 windows lie inside the source and
// `end` is not passed. X0/Y0 and adelta/bdelta are the row's start and per-column steps in
// 1/1024 pixel (warpAffine's grid); `sstep` is the source row step in bytes. D (colour,
// 3 floats a pixel) and A (alpha) point at the row's first pixel. Returns how many pixels it
// wrote, a multiple of 8.
int warp_row_8u_avx2(const unsigned char* src, std::size_t sstep, int w, int h, int X0, int Y0,
                     const int* adelta, const int* bdelta, int x, int end, float* D, float* A);

// The same for a CV_32FC4 source (colour and alpha 0..1) blended over the layers' old values:
// colour = c·a + old·(1 - a), alpha = a + old·(1 - a). `weights` holds warpAffine's bilinear
// weights per 1/32 fraction pair (fy · 32 + fx): 4 floats each, top-left, top-right,
// bottom-left, bottom-right. `sstep` is the source row step in floats.
int warp_row_32f_avx2(const float* src, std::size_t sstep, int w, int h, int X0, int Y0, const int* adelta,
                      const int* bdelta, const float* weights, int x, int end, float* D, float* A);

}  // namespace zandolo
