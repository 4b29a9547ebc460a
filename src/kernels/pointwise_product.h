// The matrix product of a 1 x 1 convolution, y = w x + bias, over a range of pixels, with the
// residual sum and the ReLU that follow it in the networks done while the sums are in registers.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace zandolo {

// Output channels whose weights lie together: a block's weights for one input channel are read
// with one cache line, in the order the kernels use them.
inline constexpr int kBlockOuts = 6;

// The out_c x in_c weight matrix w (row by row) in blocks of kBlockOuts output channels, the
// last block holding the rest: block b at b * kBlockOuts * in_c, its weight for output r and
// input i at i * n + r, with n the block's outputs. The layout pointwise_product reads.
std::vector<float> pack_weights(const float* w, int out_c, int in_c);

// Pixels [p0, p1) of y = w x + bias (+ z), for w packed by pack_weights, x in_c planes `step`
// floats apart and y out_c planes `plane` floats apart; z, when not null, holds the first z_c
// planes `z_step` floats apart, the others counting as zeros. With `slopes`, negative values of
// output channel o are then multiplied by slopes[o] (a leaky or parametric ReLU). Nothing outside
// those pixels is read or written. Each sum starts at the bias and takes the input channels in
// order, then z: the plain twin rounds every product and sum, the wide one fuses each product
// with its sum, so the two differ in the last bits.
void pointwise_product_plain(const float* w, const float* bias, const float* x, size_t step, const float* z, int z_c,
                             size_t z_step, const float* slopes, float* y, int in_c, int out_c, size_t plane,
                             size_t p0, size_t p1);
void pointwise_product_avx2(const float* w, const float* bias, const float* x, size_t step, const float* z, int z_c,
                            size_t z_step, const float* slopes, float* y, int in_c, int out_c, size_t plane,
                            size_t p0, size_t p1);

}  // namespace zandolo
