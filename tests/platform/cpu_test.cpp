// The one switch between the 256-bit kernels and their plain twins. CTest runs this program a
// second time with the switch set, as it does the kernels' own tests.
#include "platform/cpu.h"

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

namespace zandolo {
namespace {

// OpenCV asks the processor on its own; with the switch set, nothing is wide whatever it says.
TEST(WideKernels, RunWhereTheProcessorHasThemUnlessSwitchedOff) {
  const char* value = std::getenv(platform::PLAIN_KERNELS_VARIABLE);
  const bool off = value && std::string_view(value) != "" && std::string_view(value) != "0";
  const bool processor = cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
  EXPECT_EQ(platform::wide_kernels(), ZANDOLO_WIDE_KERNELS && processor && !off);
}

}  // namespace
}  // namespace zandolo
