// Composing one row of colour and alpha layers over a background colour into 8-bit pixels.
// Pure; any thread.
#pragma once

namespace zandolo {

// Composes pixels [x0, x1) of one row: colour C (3 floats a pixel) and alpha A over bg (blue,
// green, red) into O (3 bytes a pixel), all three pointing at the row's first pixel. Each channel
// is trunc(clamp(c·a + bg·(1 - a), 0, 255)), with the product and the sum rounded apart; where
// alpha is 0 that is the background itself. Both twins give the same bytes.
void compose_row_plain(const float* C, const float* A, unsigned char* O, int x0, int x1, const float* bg);
void compose_row_avx2(const float* C, const float* A, unsigned char* O, int x0, int x1, const float* bg);

}  // namespace zandolo
