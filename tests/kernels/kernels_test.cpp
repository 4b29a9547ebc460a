// The one choice between the kernel sets.
#include "kernels/kernels.h"

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "kernels/wide.h"

namespace zandolo {
namespace {

// OpenCV asks the processor on its own. CTest runs this program a second time with the switch
// set, under which the plain set runs whatever the processor has.
TEST(KernelSets, TheWidestTheProcessorRunsUnlessSwitchedOff) {
  const char* value = std::getenv(PLAIN_KERNELS_VARIABLE);
  const bool off = value && std::string_view(value) != "" && std::string_view(value) != "0";
  const bool avx2 = ZANDOLO_WIDE_KERNELS && cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);

  const auto sets = runnable_kernel_sets();
  ASSERT_EQ(sets.size(), avx2 ? 2u : 1u);
  EXPECT_STREQ(sets[0]->name, "plain");
  if (avx2) EXPECT_STREQ(sets[1]->name, "avx2");
  EXPECT_STREQ(kernels().name, avx2 && !off ? "avx2" : "plain");
  EXPECT_EQ(&kernels(), &kernels());
}

}  // namespace
}  // namespace zandolo
