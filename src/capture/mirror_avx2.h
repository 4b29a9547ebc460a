// Mirroring a row of 3-byte pixels ten at a time with 256-bit vectors, run where
// platform::wide_kernels() allows; elsewhere it writes nothing. Any thread.
#pragma once

namespace zandolo {

// Writes pixels 0.. of `dst` from `src` (both `width` pixels of 3 bytes) in mirrored order, dst
// pixel x from src pixel width - 1 - x, while a whole block of ten and one byte more fit. The
// byte after the last pixel written may be overwritten; the caller writes on from there.
// Returns the first pixel not written.
int mirror_row_avx2(const unsigned char* src, unsigned char* dst, int width);

}  // namespace zandolo
