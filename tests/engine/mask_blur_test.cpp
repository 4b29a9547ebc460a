// The masks' Gaussian blur against OpenCV's own.
#include "engine/mask_blur.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/features.h"

namespace zandolo {
namespace {

// The mask blur must give OpenCV's 8-bit GaussianBlur exactly, on filled polygons as on
// noise, for kernels wider than the picture and for every size of kernel the feather gives,
// and for kernels so wide that most of their weights are 0.
TEST(Features, MaskBlurEqualsOpenCV) {
  cv::RNG rng(7);
  const cv::Size sizes[] = {{1, 1}, {3, 2}, {7, 31}, {16, 9}, {57, 40}, {130, 97}};
  std::vector<int> ksizes;
  for (int ksize = 1; ksize <= 61; ksize += 2) ksizes.push_back(ksize);
  ksizes.insert(ksizes.end(), {301, 1001, 2001});
  for (const cv::Size size : sizes)
    for (int ksize : ksizes) {
      if (ksize > 61 && size.area() > 1000) continue;  // OpenCV's own blur takes long there
      cv::Mat noise(size, CV_8U), poly = cv::Mat::zeros(size, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
      const std::vector<cv::Point> pts{{size.width / 5, 0}, {size.width - 1, size.height / 3},
                                       {size.width / 2, size.height - 1}, {0, size.height / 2}};
      cv::fillPoly(poly, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(255));
      for (const cv::Mat& m : {noise, poly}) {
        cv::Mat want;
        cv::GaussianBlur(m, want, cv::Size(ksize, ksize), 0);
        const cv::Mat got = gaussian_blur_8u(m, ksize);
        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << size << " kernel " << ksize;
      }
    }
}

// A kernel at the feather's bound blurs a patch flat: any wider one gives the same mask, up
// to a few levels (out of 255), as OpenCV's own results for two neighbouring wide kernels
// differ by two or three.
TEST(Features, WiderThanTheFeatherBoundBlursTheSame) {
  for (const cv::Size size : {cv::Size(23, 17), cv::Size(40, 9), cv::Size(31, 31)}) {
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    cv::ellipse(m, {size.width / 3, size.height / 2}, {size.width / 4, size.height / 3}, 20, 0, 360,
                cv::Scalar(255), cv::FILLED);
    const int bound = feather_kernel(1e9, size);
    const cv::Mat got = gaussian_blur_8u(m, bound);
    for (int ksize : {bound + 2, bound + 40, 2 * bound + 1, 3 * bound, 5 * bound}) {
      cv::Mat want;
      cv::GaussianBlur(m, want, cv::Size(ksize, ksize), 0);
      EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 6) << size << " kernel " << ksize;
    }
  }
}

TEST(Features, MaskBlurKernelSumsToOne) {
  for (int n = 1; n <= 99; n += 2) {
    const std::vector<int> k = gaussian_kernel_8u(n);
    EXPECT_EQ(std::accumulate(k.begin(), k.end(), 0), 256) << n;
  }
  EXPECT_EQ(gaussian_kernel_8u(5), (std::vector<int>{16, 64, 96, 64, 16}));
}

}  // namespace
}  // namespace zandolo
