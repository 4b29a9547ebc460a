// Both skin-tint twins against the formulas written out, to the bit, on widths that leave every
// tail and with colours around, on and far from the skin colour.
#include "kernels/skin_tint.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

// Checks each kernel set's skin_distance_row and tint_row against their formulas written out,
// requires equal bits, and requires the GUARD values past each row to keep their -1 fill. Every
// third pixel lies within 3 of SKIN in each channel, and the others range from -20 to 280.
constexpr int GUARD = 8;
constexpr float SKIN[3] = {92.f, 120.f, 181.f}, DIFF[3] = {-40.5f, 13.25f, 70.f};

std::vector<float> colours(int width, std::mt19937& rng) {
  std::uniform_real_distribution<float> any(-20.f, 280.f), near(-3.f, 3.f);
  std::vector<float> row(3 * width);
  for (int x = 0; x < width; ++x)
    for (int k = 0; k < 3; ++k) row[3 * x + k] = x % 3 ? any(rng) : SKIN[k] + near(rng);
  return row;
}

class SkinTint : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(SkinTint, DistanceIsTheSumOfSquaresOverTheWidth) {
  std::mt19937 rng(5);
  for (int width : {0, 1, 7, 8, 9, 17, 64, 99}) {
    const std::vector<float> row = colours(width, rng);
    std::vector<float> n(width + GUARD, -1.f);
    // The scale passed is 2*38*38 = 2888. The reference adds the first two squares, then the
    // third, and negates the quotient; equal bits need that same order.
    GetParam()->skin_distance_row(row.data(), SKIN, 2 * 38 * 38, n.data(), width);
    for (int x = 0; x < width; ++x) {
      const float e0 = row[3 * x] - SKIN[0], e1 = row[3 * x + 1] - SKIN[1], e2 = row[3 * x + 2] - SKIN[2];
      const float squares = e0 * e0 + e1 * e1;
      ASSERT_EQ(n[x], -((squares + e2 * e2) / (2 * 38 * 38))) << "width " << width << " pixel " << x;
    }
    for (int x = width; x < width + GUARD; ++x) ASSERT_EQ(n[x], -1.f) << "width " << width;
  }
}

TEST_P(SkinTint, TintAddsTheWeightedDifference) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> weight(0.f, 1.f);
  for (int width : {0, 1, 7, 8, 9, 17, 64, 99}) {
    const std::vector<float> before = colours(width, rng);
    std::vector<float> like(width), row = before;
    // Every fifth pixel has weight 1 and the next one weight 0, the two ends of the range.
    for (int x = 0; x < width; ++x) like[x] = x % 5 == 0 ? 1.f : x % 5 == 1 ? 0.f : weight(rng);
    row.resize(3 * width + GUARD, -1.f);
    GetParam()->tint_row(row.data(), like.data(), DIFF, 0.75f, 0.15f, width);
    for (int x = 0; x < width; ++x) {
      // The difference is scaled by like*0.75 plus (1-like)*0.75*0.15: with like 1 and DIFF 70 the
      // pixel gains 52.5, and with like 0 it gains 7.875.
      const float full = like[x] * 0.75f, rest = (1.f - like[x]) * 0.75f, part = rest * 0.15f;
      for (int k = 0; k < 3; ++k) {
        const float a = DIFF[k] * full, b = DIFF[k] * part;
        ASSERT_EQ(row[3 * x + k], before[3 * x + k] + (a + b)) << "width " << width << " pixel " << x;
      }
    }
    for (int i = 3 * width; i < 3 * width + GUARD; ++i) ASSERT_EQ(row[i], -1.f) << "width " << width;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SkinTint, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
