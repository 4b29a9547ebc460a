// Splitting a row into its even and odd columns, for the strided convolutions. Pure; any thread.
#pragma once

namespace zandolo {

// The n floats at src split by column: columns 0, 2, 4 ... into even ((n + 1) / 2 floats),
// columns 1, 3 ... into odd (n / 2 floats). Nothing else is written. Both twins give the same
// floats.
void column_split_plain(const float* src, int n, float* even, float* odd);
void column_split_avx2(const float* src, int n, float* even, float* odd);

}  // namespace zandolo
