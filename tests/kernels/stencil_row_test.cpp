// Both stencil_row twins against the sum taken in double precision, on rows whose length leaves
// every tail of the vector loop; nothing past the row is written.
#include "kernels/stencil_row.h"

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

class StencilRow : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(StencilRow, SumsTheNineTapsOnEveryOutput) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-4.f, 4.f), weight(-1.f, 1.f);
  constexpr float kUntouched = 12345.f;
  for (int n : {0, 1, 5, 7, 8, 9, 16, 23, 64, 70}) {
    // Each tap row its own allocation of exactly n floats, so that a read past it is caught
    // under the address sanitizer.
    std::vector<std::vector<float>> rows(9, std::vector<float>(n));
    const float* p[9];
    float k[9];
    for (int t = 0; t < 9; ++t) {
      for (float& v : rows[t]) v = value(rng);
      p[t] = rows[t].data();
      k[t] = weight(rng);
    }
    const float bias = value(rng);
    std::vector<float> out(n + 8, kUntouched);
    GetParam()->stencil_row(p, k, bias, out.data(), n);
    for (int x = 0; x < n; ++x) {
      double want = bias, size = std::abs(bias);
      for (int t = 0; t < 9; ++t) want += double(k[t]) * p[t][x], size += std::abs(double(k[t]) * p[t][x]);
      // Nine products and nine sums, each rounded at most half a unit of the largest partial sum.
      ASSERT_NEAR(out[x], want, 9 * FLT_EPSILON * size) << "row of " << n << ", output " << x;
    }
    for (int x = n; x < n + 8; ++x) ASSERT_EQ(out[x], kUntouched) << "row of " << n << ", past the end at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, StencilRow, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
