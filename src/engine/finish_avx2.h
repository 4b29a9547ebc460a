// Composing layers over a background colour, eight pixels at a time with 256-bit vectors, run
// where platform::wide_kernels() allows; elsewhere it writes nothing. Gives exactly the values of
// the plain path. Any thread.
#pragma once

namespace zandolo {

// Composes pixels x0.. of one row while eight more fit before x1: colour C (3 floats a pixel)
// and alpha A over bg (blue, green, red) into O (3 bytes a pixel), each channel
// trunc(clamp(c·a + bg·(1 - a), 0, 255)). Returns the first pixel not written.
int compose_row_avx2(const float* C, const float* A, unsigned char* O, int x0, int x1, const float* bg);

}  // namespace zandolo
