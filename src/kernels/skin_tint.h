// The two passes of the colour matching that tints the user's features toward the object, one
// row of 3-float pixels (blue, green, red) each. Pure; any thread. Twins give the same values
// to the bit: every value is worked by the same float operations in the same order.
#pragma once

namespace zandolo {

// How far each pixel's colour lies from `skin`, as the argument of the likeness exponential:
// n[x] = ((e0·e0 + e1·e1) + e2·e2) / -width2, with e = the pixel's colour - skin.
void skin_distance_row_plain(const float* row, const float* skin, float width2, float* n, int width);
void skin_distance_row_avx2(const float* row, const float* skin, float width2, float* n, int width);

// Each pixel moved toward the object's colour by the likeness w = like[x] (0..1): with
// full = w·t and part = ((1 - w)·t)·unlike, channel k gains diff[k]·full + diff[k]·part.
void tint_row_plain(float* row, const float* like, const float* diff, float t, float unlike, int width);
void tint_row_avx2(float* row, const float* like, const float* diff, float t, float unlike, int width);

}  // namespace zandolo
