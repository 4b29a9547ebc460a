// Both column_split twins against the columns themselves, on rows of either parity that leave
// every tail of the vector loop; nothing past either half is written.
#include "kernels/column_split.h"

#include <vector>

#include <gtest/gtest.h>

#include "kernel_sets.h"

namespace zandolo {
namespace {

class ColumnSplit : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(ColumnSplit, PutsEvenAndOddColumnsInOrder) {
  constexpr float kUntouched = -1.f;
  for (int n : {0, 1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 47, 100}) {
    std::vector<float> src(n);
    for (int i = 0; i < n; ++i) src[i] = i + 0.5f;
    const int evens = (n + 1) / 2, odds = n / 2;
    std::vector<float> even(evens + 8, kUntouched), odd(odds + 8, kUntouched);
    GetParam()->column_split(src.data(), n, even.data(), odd.data());
    for (int j = 0; j < evens + 8; ++j)
      ASSERT_EQ(even[j], j < evens ? src[2 * j] : kUntouched) << "row of " << n << ", even column " << j;
    for (int j = 0; j < odds + 8; ++j)
      ASSERT_EQ(odd[j], j < odds ? src[2 * j + 1] : kUntouched) << "row of " << n << ", odd column " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ColumnSplit, each_kernel_set(), kernel_set_name);

}  // namespace
}  // namespace zandolo
