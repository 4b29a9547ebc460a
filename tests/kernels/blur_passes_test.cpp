// Both twins of the mask blur's passes against the sums written out in integers, on rows whose
// length leaves every tail, from the first pixel and from a later one, with no pairs of taps
// and with several.
#include "kernels/blur_passes.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

struct Kernel {
  int centre;
  std::vector<unsigned short> weight;  // weight[j] for the pair at distance j + 1
};

// Whole-number kernels summing to 256: a point, and Gaussians of seven and nine taps (an odd and
// an even count of pairs).
const Kernel KERNELS[] = {{256, {}}, {80, {60, 24, 4}}, {70, {56, 28, 8, 1}}};
const int WIDTHS[] = {1, 15, 16, 17, 31, 33, 64, 65, 100, 129};

class BlurPasses : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(BlurPasses, RowPassGivesTheWeightedSums) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> level(0, 255);
  for (const Kernel& k : KERNELS) {
    const int n = static_cast<int>(k.weight.size()), margin = n;
    std::vector<int> lo(n), hi(n);
    for (int j = 0; j < n; ++j) {
      lo[j] = margin - (j + 1);
      hi[j] = margin + (j + 1);
    }
    for (int width : WIDTHS)
      for (int x0 : {0, 5}) {
        if (x0 >= width) continue;
        std::vector<unsigned short> ext(width + 2 * margin);
        for (unsigned short& e : ext) e = static_cast<unsigned short>(level(rng));
        if (width == 33) std::fill(ext.begin(), ext.end(), 255);  // the largest sum there is
        std::vector<float> o(width, -1.f);
        GetParam()->blur_row(ext.data(), margin, lo.data(), hi.data(), k.weight.data(), k.weight.size(), k.centre,
                             o.data(), x0, width);
        for (int x = 0; x < width; ++x) {
          int want = -1;
          if (x >= x0) {
            want = k.centre * ext[x + margin];
            for (int j = 0; j < n; ++j) want += k.weight[j] * (ext[x + margin - j - 1] + ext[x + margin + j + 1]);
          }
          ASSERT_EQ(o[x], static_cast<float>(want)) << "centre " << k.centre << " width " << width << " from " << x0
                                                    << " pixel " << x;
        }
      }
  }
}

TEST_P(BlurPasses, ColumnPassRoundsTheWeightedSumsTo8Bits) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> value(0, 255 * 256);
  for (const Kernel& k : KERNELS) {
    const int n = static_cast<int>(k.weight.size());
    const std::vector<float> weight(k.weight.begin(), k.weight.end());
    for (int width : WIDTHS)
      for (int x0 : {0, 5}) {
        if (x0 >= width) continue;
        // Row 0 is the middle one, rows 1 + 2j and 2 + 2j the pair j.
        std::vector<std::vector<float>> rows(2 * n + 1, std::vector<float>(width));
        for (auto& r : rows)
          for (float& v : r) v = static_cast<float>(width == 33 ? 255 * 256 : value(rng));
        std::vector<const float*> lo(n), hi(n);
        for (int j = 0; j < n; ++j) {
          lo[j] = rows[1 + 2 * j].data();
          hi[j] = rows[2 + 2 * j].data();
        }
        std::vector<unsigned char> o(width, 0xAB);
        GetParam()->blur_column(rows[0].data(), lo.data(), hi.data(), weight.data(), weight.size(),
                                static_cast<float>(k.centre), o.data(), x0, width);
        for (int x = 0; x < width; ++x) {
          int want = 0xAB;
          if (x >= x0) {
            std::int64_t sum = 32768 + std::int64_t{k.centre} * static_cast<int>(rows[0][x]);
            for (int j = 0; j < n; ++j)
              sum += std::int64_t{k.weight[j]} * static_cast<int>(lo[j][x] + hi[j][x]);
            want = static_cast<int>(sum >> 16);
          }
          ASSERT_EQ(o[x], want) << "centre " << k.centre << " width " << width << " from " << x0 << " pixel " << x;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, BlurPasses, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
