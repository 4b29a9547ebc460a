// One output row of a 3 x 3 stencil: the depthwise convolutions' kernel. Pure; any thread.
#pragma once

namespace zandolo {

// n outputs out[x] = bias + the sum over taps t of k[t] p[t][x], for nine weights k and nine tap
// rows p (each at least n floats; they may overlap one another, not out). The terms are summed in
// three groups so that the multiply-adds do not all wait on one another:
//   ((bias + k0 p0 + k1 p1 + k2 p2) + (k3 p3 + k4 p4 + k5 p5)) + (k6 p6 + k7 p7 + k8 p8),
// each group left to right. The plain twin rounds every product and every sum; the wide one fuses
// all but one product of each group with the sum it joins, so the two differ in the last bits.
void stencil_row_plain(const float* const* p, const float* k, float bias, float* out, int n);
void stencil_row_avx2(const float* const* p, const float* k, float bias, float* out, int n);

}  // namespace zandolo
