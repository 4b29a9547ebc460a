// Both pointwise_product twins, on weights laid out by pack_weights, against the product, the
// residual sum and the ReLU taken in double precision: for output counts that fill the blocks
// of kBlockOuts and that leave some over, with and without the residual term and the slopes, on
// pixel ranges that end in every kind of tail. Pixels outside the range are neither read nor
// written.
#include "kernels/pointwise_product.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

// Planes of the input, output and residual term lie this many floats apart: each different, so
// that a kernel taking one for another is caught.
constexpr size_t kPlane = 80, kStep = 83, kZStep = 81;
constexpr float kUntouched = 777.f;

struct Pixels {
  size_t p0, p1;
};

// Empty; one pixel; one full vector; one over; two vectors; two and a masked one; every pixel.
constexpr Pixels kRanges[] = {{5, 5}, {0, 1}, {3, 11}, {5, 14}, {2, 18}, {0, 33}, {7, 80}, {0, 80}};

class PointwiseProduct : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(PointwiseProduct, GivesTheProductWithResidualAndSlopes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-2.f, 2.f), slope(0.f, 0.5f);
  for (int out_c : {1, 5, kBlockOuts, kBlockOuts + 1, 3 * kBlockOuts - 1})
    for (int in_c : {1, 16})
      for (int z_c : {-1, out_c / 2, out_c})  // -1: no residual term
        for (bool with_slopes : {false, true}) {
          SCOPED_TRACE(::testing::Message() << out_c << " outputs, " << in_c << " inputs, residual "
                                            << z_c << (with_slopes ? ", slopes" : ""));
          // The weights row by row, as the reference reads them; the kernels read them packed.
          std::vector<float> w(static_cast<size_t>(out_c) * in_c), bias(out_c), slopes(out_c);
          std::vector<float> x(in_c * kStep), z(std::max(z_c, 0) * kZStep);
          for (auto* v : {&w, &bias, &x, &z})
            for (float& f : *v) f = value(rng);
          for (float& s : slopes) s = slope(rng);
          const std::vector<float> packed = pack_weights(w.data(), out_c, in_c);
          for (const Pixels& r : kRanges) {
            std::vector<float> y(out_c * kPlane, kUntouched);
            GetParam()->pointwise_product(packed.data(), bias.data(), x.data(), kStep,
                                          z_c >= 0 ? z.data() : nullptr, z_c, kZStep,
                                          with_slopes ? slopes.data() : nullptr, y.data(), in_c, out_c, kPlane, r.p0,
                                          r.p1);
            for (int o = 0; o < out_c; ++o)
              for (size_t p = 0; p < kPlane; ++p) {
                const float got = y[o * kPlane + p];
                if (p < r.p0 || p >= r.p1) {
                  ASSERT_EQ(got, kUntouched) << "output " << o << ", pixel " << p << " outside [" << r.p0 << ", "
                                             << r.p1 << ")";
                  continue;
                }
                double want = bias[o], size = std::abs(bias[o]);
                for (int i = 0; i < in_c; ++i) {
                  want += double(w[o * in_c + i]) * x[i * kStep + p];
                  size += std::abs(double(w[o * in_c + i]) * x[i * kStep + p]);
                }
                if (o < z_c) want += z[o * kZStep + p], size += std::abs(z[o * kZStep + p]);
                if (with_slopes && want < 0) want *= slopes[o];
                // A product and a sum for each input, the residual sum and the slope, each
                // rounded at most half a unit of the largest partial sum. Near zero the sign may
                // come out either way, which the slope (below 1) can only shrink.
                ASSERT_NEAR(got, want, (in_c + 2) * FLT_EPSILON * size)
                    << "output " << o << ", pixel " << p << " of [" << r.p0 << ", " << r.p1 << ")";
              }
          }
        }
}

INSTANTIATE_TEST_SUITE_P(Sets, PointwiseProduct, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
