#include "capture/mirror.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace zandolo {
namespace {

// Every width from one pixel to past several vector blocks, the camera's widths, a part of a
// larger picture (rows not back to back) and a type left to OpenCV: the values cv::flip gives.
TEST(Mirrored, IsWhatOpenCvFlipGives) {
  cv::RNG rng(7);
  std::vector<cv::Mat> frames;
  for (int w = 1; w <= 45; ++w) frames.emplace_back(3, w, CV_8UC3);
  for (int w : {640, 1280, 1920, 1080, 720}) frames.emplace_back(4, w, CV_8UC3);
  cv::Mat big(30, 700, CV_8UC3);
  frames.push_back(big(cv::Rect(13, 5, 611, 20)));
  frames.emplace_back(5, 33, CV_8UC4);
  for (cv::Mat& f : frames) {
    rng.fill(f, cv::RNG::UNIFORM, 0, 256);
    cv::Mat want;
    cv::flip(f, want, 1);
    const cv::Mat got = mirrored(f);
    ASSERT_EQ(got.size(), want.size()) << f.size();
    ASSERT_EQ(got.type(), want.type());
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << f.size();
  }
}

}  // namespace
}  // namespace zandolo
