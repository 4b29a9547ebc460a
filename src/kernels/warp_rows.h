// One destination row of an affine warp of a four-channel picture, sampled bilinearly on
// OpenCV's warpAffine grid (INTER_LINEAR, constant border 0) and blended straight into colour
// and alpha layers. Pure; any thread.
#pragma once

#include <cstddef>

namespace zandolo {

// warpAffine's fixed-point grid: window positions in 1/32 pixel, matrix steps in 1/1024 pixel;
// a row's start carries WARP_ROUND_DELTA so that the shift to 1/32 rounds.
inline constexpr int WARP_INTER_BITS = 5, WARP_TAB = 1 << WARP_INTER_BITS;
inline constexpr int WARP_AB_BITS = 10, WARP_AB_SCALE = 1 << WARP_AB_BITS;
inline constexpr int WARP_ROUND_DELTA = WARP_AB_SCALE / WARP_TAB / 2;

// Where one destination pixel samples the source: the top-left pixel of its 2 x 2 window and
// the window's fraction pair, fy · 32 + fx in 1/32 pixel.
struct WarpTap {
  int sx, sy, k;
};

// Where the pixels of one destination row sample the source, in 1/1024 pixel: pixel x of the
// row sits at (X0 + adelta[x], Y0 + bdelta[x]). warpAffine saturates a window's corner to
// 16 bits; a corner that far out lies off any picture either way, so it is left as it is.
struct WarpRowTaps {
  int X0, Y0;
  const int* adelta;
  const int* bdelta;

  WarpTap operator()(int x) const {
    const int X = (X0 + adelta[x]) >> (WARP_AB_BITS - WARP_INTER_BITS);
    const int Y = (Y0 + bdelta[x]) >> (WARP_AB_BITS - WARP_INTER_BITS);
    return {X >> WARP_INTER_BITS, Y >> WARP_INTER_BITS, (Y & (WARP_TAB - 1)) * WARP_TAB + (X & (WARP_TAB - 1))};
  }
};

// The picture sampled: `width` x `height` pixels of four channels (colour, then alpha), rows
// `step` elements apart. 8-bit alpha runs 0..255 and is divided by 255; float alpha runs 0..1.
// The colour must be finite.
template <typename T>
struct WarpSource {
  const T* pixels;
  std::size_t step;
  int width, height;
};

// Samples columns [x, end) of one destination row and blends them into D (colour, 3 floats a
// pixel) and A (alpha), both pointing at the row's column 0; nothing outside [x, end) is read
// or written. Window corners off the source count as 0. With sample colour c and alpha a:
//   onto empty layers: colour = c·a, alpha = a (the old values are not read);
//   blended:           colour = c·a + old·(1 - a), alpha = a + old·(1 - a).
// Windows are weighed as warpAffine weighs float ones; the wide 8-bit twin weighs in integers,
// which gives the same values, since every product and partial sum of 0..255 and a multiple of
// 1/1024 is exact in single precision. Twins give the same values to the bit.
void warp_row_8u_onto_empty_plain(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x, int end,
                                  float* D, float* A);
void warp_row_8u_onto_empty_avx2(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x, int end,
                                 float* D, float* A);
void warp_row_32f_blended_plain(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end, float* D,
                                float* A);
void warp_row_32f_blended_avx2(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end, float* D,
                               float* A);

// The other two ways, plain alone: nothing runs them often.
void warp_row_8u_blended_plain(const WarpSource<unsigned char>& src, const WarpRowTaps& taps, int x, int end,
                               float* D, float* A);
void warp_row_32f_onto_empty_plain(const WarpSource<float>& src, const WarpRowTaps& taps, int x, int end, float* D,
                                   float* A);

}  // namespace zandolo
