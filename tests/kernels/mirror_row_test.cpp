// Both mirror_row twins against the mirrored order written out, on every width from nothing to
// past several blocks and a camera's: no pixel out of place, no byte written past the row, and
// (in the sanitizer build) none read past it.
#include "kernels/mirror_row.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

class MirrorRow : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(MirrorRow, PutsEveryPixelInMirroredOrder) {
  constexpr int GUARD = 32;
  std::mt19937 rng(31);
  std::vector<int> widths;
  for (int w = 0; w <= 45; ++w) widths.push_back(w);
  widths.insert(widths.end(), {640, 1279, 1280});
  for (int width : widths) {
    std::vector<unsigned char> src(3 * width), dst(3 * width + GUARD, 0xAB);
    for (unsigned char& v : src) v = static_cast<unsigned char>(rng());
    GetParam()->mirror_row(src.data(), dst.data(), width);
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(dst[3 * x + k], src[3 * (width - 1 - x) + k]) << "width " << width << " pixel " << x;
    for (int i = 3 * width; i < 3 * width + GUARD; ++i) ASSERT_EQ(dst[i], 0xAB) << "width " << width << " byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, MirrorRow, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
