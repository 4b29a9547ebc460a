// Both twins of the area scale's passes against the float sums written out term by term, on
// rows whose length leaves every tail of the byte, pixel and value loops, with halves, values
// below 0 and above 255 for the rounding.
#include "kernels/area_passes.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

// Checks each kernel set's two area passes against sums written out term by term, and requires
// equal bits. The horizontal test gives area_rows AREA_ROWS byte rows of three channels, with one
// source pixel and one weight per tap, and reads back 3*width floats per row. The vertical test
// gives area_blend float rows with one weight each and reads back bytes from j0 on. The generators
// use fixed seeds, so a failing case repeats.
class AreaPasses : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(AreaPasses, HorizontalPassGivesTheSumsInTapOrder) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> level(0, 255);
  std::uniform_real_distribution<float> share(0.f, 1.f);
  for (int from : {1, 5, 6, 11, 16, 37})
    for (int width : {1, 2, 3, 5, 8, 13})
      for (int taps : {1, 3}) {
        // Each pixel is three bytes on both sides: 5 source pixels give 15 bytes, and 2
        // destination pixels give 6 sums.
        const int bytes = 3 * from, n = 3 * width;
        std::vector<std::vector<unsigned char>> rows(AREA_ROWS, std::vector<unsigned char>(bytes));
        for (auto& row : rows)
          for (unsigned char& v : row) v = static_cast<unsigned char>(level(rng));
        std::vector<int> pixel(width * taps);
        std::vector<float> weight(width * taps);
        for (int t = 0; t < width * taps; ++t) {
          // A tap may name any source pixel, repeats included, so the kernel gets neither sorted
          // nor distinct taps.
          pixel[t] = std::uniform_int_distribution<int>(0, from - 1)(rng);
          weight[t] = share(rng);
        }
        std::vector<unsigned char> columns(bytes * AREA_ROWS);
        std::vector<float> values(n * AREA_ROWS);
        // The -1 fill makes any sum the kernel never writes fail the comparison.
        std::vector<std::vector<float>> sums(AREA_ROWS, std::vector<float>(n, -1.f));
        const unsigned char* in[AREA_ROWS];
        float* out[AREA_ROWS];
        for (int r = 0; r < AREA_ROWS; ++r) {
          in[r] = rows[r].data();
          out[r] = sums[r].data();
        }
        GetParam()->area_rows(in, bytes, pixel.data(), weight.data(), taps, width, columns.data(), values.data(), out);
        for (int r = 0; r < AREA_ROWS; ++r)
          for (int d = 0; d < width; ++d)
            for (int k = 0; k < 3; ++k) {
              float want = 0.f;
              // The taps of destination pixel d are entries d*taps to (d+1)*taps-1, added from 0
              // in that order, each product its own statement; the exact match below holds only if
              // the kernel adds them in the same order.
              for (int t = d * taps; t < (d + 1) * taps; ++t) {
                const float term = static_cast<float>(rows[r][3 * pixel[t] + k]) * weight[t];
                want += term;
              }
              ASSERT_EQ(sums[r][3 * d + k], want) << from << " pixels to " << width << ", " << taps << " taps, row "
                                                  << r << " pixel " << d << " channel " << k;
            }
      }
}

TEST_P(AreaPasses, VerticalPassRoundsTheSumsToBytes) {
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> value(-3.f, 258.f), share(0.f, 1.f);
  for (int count : {1, 2, 3})
    for (int n : {1, 15, 16, 17, 33, 40})
      for (int j0 : {0, 5}) {
        // A start at or past the end leaves nothing to write, so for example n=1 with j0=5 is
        // skipped.
        if (j0 >= n) continue;
        std::vector<std::vector<float>> rows(count, std::vector<float>(n));
        std::vector<float> beta(count);
        // With a single row the weight is exactly 1, so the sum equals the value and the halves
        // set below reach the rounding unchanged.
        for (float& b : beta) b = count == 1 ? 1.f : share(rng);
        for (int j = 0; j < n; ++j)
          for (auto& row : rows)
            // With one row of weight 1, every other value is a half: ties go to the even side.
            row[j] = count == 1 && j % 2 ? std::floor(value(rng)) + 0.5f : value(rng);
        std::vector<const float*> in;
        for (const auto& row : rows) in.push_back(row.data());
        std::vector<unsigned char> dst(n, 0xAB);
        GetParam()->area_blend(in.data(), beta.data(), count, dst.data(), j0, n);
        for (int j = 0; j < n; ++j) {
          int want = 0xAB;
          if (j >= j0) {
            float sum = rows[0][j] * beta[0];
            for (int k = 1; k < count; ++k) {
              const float term = rows[k][j] * beta[k];
              sum += term;
            }
            // Rounding comes before the clamp: -3 gives 0, 258 gives 255, and 2.5 gives 2 under
            // the default round-to-even mode.
            want = static_cast<int>(std::clamp(std::nearbyint(sum), 0.f, 255.f));
          }
          ASSERT_EQ(dst[j], want) << count << " rows, " << n << " values from " << j0 << ", value " << j;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Sets, AreaPasses, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
