// The masks' Gaussian blur against OpenCV's own.
#include "engine/mask_blur.h"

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

// Against a plain reference: OpenCV's documented Gaussian kernel for the size (its fixed small
// kernels up to 7, then the sigma that ksize gives) applied in double precision, rows then
// columns, with the picture mirrored at its edges as OpenCV does (...cba|abc...). The 8-bit
// blur holds its weights to 1/256, so it may differ from the exact value by a level or two; a
// wrong width, shift or edge rule moves a step edge or noise by far more.
cv::Mat reference_blur(const cv::Mat& src, int ksize) {
  const cv::Mat k = cv::getGaussianKernel(ksize, 0, CV_64F);
  const int r = ksize / 2;
  const auto mirror = [](int i, int n) {
    if (n == 1) return 0;
    const int period = 2 * (n - 1);
    i = ((i % period) + period) % period;
    return i < n ? i : period - i;
  };
  cv::Mat rows(src.size(), CV_64F), out(src.size(), CV_64F);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      double v = 0;
      for (int t = -r; t <= r; ++t) v += k.at<double>(t + r) * src.at<uchar>(y, mirror(x + t, src.cols));
      rows.at<double>(y, x) = v;
    }
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      double v = 0;
      for (int t = -r; t <= r; ++t) v += k.at<double>(t + r) * rows.at<double>(mirror(y + t, src.rows), x);
      out.at<double>(y, x) = v;
    }
  return out;
}

TEST(Features, MaskBlurFollowsTheReferenceBlur) {
  cv::RNG rng(3);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(64, 41), cv::Size(130, 97)})
    for (int ksize : {1, 3, 5, 7, 9, 15, 31, 61, 101}) {
      cv::Mat noise(size, CV_8U), step = cv::Mat::zeros(size, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
      step(cv::Rect(0, 0, (size.width + 1) / 2, size.height)).setTo(255);
      for (const cv::Mat& m : {noise, step}) {
        cv::Mat got;
        gaussian_blur_8u(m, ksize).convertTo(got, CV_64F);
        EXPECT_LE(cv::norm(got, reference_blur(m, ksize), cv::NORM_INF), 2.0) << size << " kernel " << ksize;
      }
    }
}
}  // namespace
}  // namespace zandolo
