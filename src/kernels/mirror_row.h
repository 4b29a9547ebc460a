// One row of 3-byte pixels mirrored left to right, for the camera's mirrored picture. Pure; any
// thread.
#pragma once

namespace zandolo {

// Writes the `width` pixels of `src` to `dst` in mirrored order: dst pixel x is src pixel
// width - 1 - x. The rows must not overlap.
void mirror_row_plain(const unsigned char* src, unsigned char* dst, int width);
void mirror_row_avx2(const unsigned char* src, unsigned char* dst, int width);

}  // namespace zandolo
