// Both compose_row twins against the formula, on rows whose length leaves every tail, with
// clear stretches, out-of-range colours and alphas between.
#include "kernels/compose_row.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

// Checks each kernel set's compose_row against this reference, bit for bit: colour times alpha
// plus background times one minus alpha, clamped to 0..255 and then truncated, so 254.9 gives 254
// and 300 gives 255. Pixels before x0 must keep their 0xAB fill.
unsigned char reference(float c, float a, float bg) {
  const float kept = c * a, under = bg * (1.f - a);
  return static_cast<unsigned char>(std::trunc(std::clamp(kept + under, 0.f, 255.f)));
}

class ComposeRow : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(ComposeRow, GivesTheFormulaOnEveryPixel) {
  std::mt19937 rng(7);
  // Colours from -40 to 300 push results past both ends of the clamp.
  std::uniform_real_distribution<float> colour(-40.f, 300.f), alpha(0.f, 1.f);
  const float bg[3] = {177.f, 64.f, 3.f};
  for (int width : {1, 7, 8, 9, 23, 64, 101}) {
    std::vector<float> C(3 * width), A(width);
    for (float& c : C) c = colour(rng);
    // In each period of 19, pixels 0 to 8 are clear, pixel 10 is opaque, and pixels 9 and 11 to 18
    // get random alphas.
    for (int x = 0; x < width; ++x) A[x] = x % 19 < 9 ? 0.f : x % 19 == 10 ? 1.f : alpha(rng);
    for (int x0 : {0, 3}) {
      if (x0 >= width) continue;
      std::vector<unsigned char> O(3 * width, 0xAB);
      GetParam()->compose_row(C.data(), A.data(), O.data(), x0, width, bg);
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k) {
          const unsigned char want = x < x0 ? 0xAB : reference(C[3 * x + k], A[x], bg[k]);
          ASSERT_EQ(O[3 * x + k], want) << "width " << width << " from " << x0 << " pixel " << x << " channel " << k;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ComposeRow, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
