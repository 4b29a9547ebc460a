// The preview's area scaling against cv::resize with INTER_AREA itself, value for value.
#include "capture/area_scale.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "capture/display.h"
#include "config/config.h"

using namespace zandolo;

namespace {

// Uniform noise, and noise of only 0 and 255 (the sums' rounding at the ends of the range).
std::vector<cv::Mat> pictures(cv::Size size, int type = CV_8UC3) {
  cv::RNG rng(size.width * 7919 + size.height);
  cv::Mat noise(size, type), extremes(size, type);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  rng.fill(extremes, cv::RNG::UNIFORM, 0, 2);
  extremes *= 255;
  return {noise, extremes};
}

void expect_as_opencv(const cv::Mat& src, cv::Size to) {
  cv::Mat want;
  cv::resize(src, want, to, 0, 0, cv::INTER_AREA);
  const cv::Mat got = area_scale(src, to);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.type(), want.type());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << src.size() << " -> " << to;
}

}  // namespace

TEST(AreaScale, EveryCameraSizeToItsPreviewAsOpenCV) {
  for (const Resolution& r : RESOLUTIONS) {
    for (const cv::Mat& full : pictures({r.width, r.height})) {
      cv::Mat want;
      cv::resize(full, want, preview_size(full.size()), 0, 0, cv::INTER_AREA);
      EXPECT_EQ(cv::norm(preview_picture(full), want, cv::NORM_INF), 0) << r.name;
    }
  }
}

TEST(AreaScale, OddSizesAsOpenCV) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{1281, 721}, {800, 450}},   // odd width, a source a row and a column larger
      {{1280, 721}, {800, 450}},   // a row taller: the last destination row's cell is cut short
      {{723, 1283}, {253, 450}},   // a scale with no short period
      {{1000, 700}, {800, 450}},   // 5 source pixels to 4, whose period does not divide 800
      {{1920, 1080}, {1919, 1079}},  // barely smaller: one or two taps a pixel
      {{800, 1000}, {800, 450}},   // the same width, a scale that is not whole in height
      {{1280, 720}, {7, 5}},       // many taps, more rows to a destination row than a vector holds
      {{17, 9}, {5, 3}},           // rows shorter than one vector's bytes
      {{100, 50}, {30, 1}},        // one destination row
      {{50, 100}, {1, 30}},        // one destination column
  };
  for (const auto& [from, to] : cases)
    for (const cv::Mat& src : pictures(from)) expect_as_opencv(src, to);
}

TEST(AreaScale, PartOfALargerPictureAsOpenCV) {
  const cv::Mat whole = pictures({1300, 740})[0];
  expect_as_opencv(whole(cv::Rect(13, 9, 1280, 720)), {800, 450});
}

// Cases cv::resize itself handles in other ways: enlargement, whole factors, the same size,
// other types.
TEST(AreaScale, OtherCasesGoToOpenCV) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{400, 200}, {800, 400}}, {{1600, 900}, {800, 450}}, {{800, 900}, {800, 450}},
      {{640, 480}, {640, 480}}, {{300, 1000}, {400, 450}},
  };
  for (const auto& [from, to] : cases)
    for (const cv::Mat& src : pictures(from)) expect_as_opencv(src, to);
  for (int type : {CV_8UC1, CV_8UC4, CV_32FC3})
    for (const cv::Mat& src : pictures({1280, 720}, type)) expect_as_opencv(src, {800, 450});
}
