// The preview's area scaling against cv::resize with INTER_AREA itself, value for value.
#include "capture/area_scale.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// Area scaling as cv::resize defines it, in double precision. A picture made smaller (or kept
// the same) on both sides: each destination pixel covers a box of the source, src / dst pixels
// on each side, and takes the mean of the source under it, each source pixel weighed by how much
// of it the box covers. A picture made larger on either side: along each side, the source pixel
// under a destination pixel's far edge and the one before it, weighed by how much of the
// destination pixel lies past the edge between them (for enlargement, the same as the box).
cv::Mat box_reference(const cv::Mat& src, cv::Size to) {
  const bool shrinks = to.width <= src.cols && to.height <= src.rows;
  // Per axis: the source indices each destination index reads, with their weights.
  const auto taps = [shrinks](int n, int m) {
    std::vector<std::vector<std::pair<int, double>>> t(m);
    const double s = double(n) / m;
    for (int d = 0; d < m; ++d) {
      if (!shrinks) {
        const int i = static_cast<int>(std::floor(d * s));
        const double past = (d + 1) - (i + 1) / s, f = past <= 0 ? 0 : past - std::floor(past);
        if (i >= n - 1) t[d] = {{n - 1, 1.0}};
        else t[d] = {{i, 1 - f}, {i + 1, f}};
        continue;
      }
      const double lo = d * s, hi = (d + 1) * s;
      for (int i = static_cast<int>(lo); i < n && i < hi; ++i)
        if (const double w = std::min(hi, i + 1.0) - std::max(lo, double(i)); w > 0) t[d].push_back({i, w / s});
    }
    return t;
  };
  const auto tx = taps(src.cols, to.width), ty = taps(src.rows, to.height);
  const int cn = src.channels();
  cv::Mat s64, out(to, CV_64FC(cn), cv::Scalar::all(0));
  src.convertTo(s64, CV_64F);
  for (int y = 0; y < to.height; ++y)
    for (int x = 0; x < to.width; ++x)
      for (const auto& [sy, wy] : ty[y])
        for (const auto& [sx, wx] : tx[x])
          for (int c = 0; c < cn; ++c)
            out.ptr<double>(y)[x * cn + c] += wy * wx * s64.ptr<double>(sy)[sx * cn + c];
  return out;
}

// Cases cv::resize itself handles in other ways: enlargement, whole factors, the same size,
// other types. Each against the reference, within the last level of 8-bit rounding.
TEST(AreaScale, OtherCasesGoToOpenCV) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{400, 200}, {800, 400}}, {{1600, 900}, {800, 450}}, {{800, 900}, {800, 450}},
      {{640, 480}, {640, 480}}, {{300, 1000}, {400, 450}},
  };
  const auto expect_area = [](const cv::Mat& src, cv::Size to, double tolerance) {
    const cv::Mat got = area_scale(src, to);
    ASSERT_EQ(got.size(), to);
    ASSERT_EQ(got.type(), src.type());
    cv::Mat got64;
    got.convertTo(got64, CV_64F);
    EXPECT_LE(cv::norm(got64, box_reference(src, to), cv::NORM_INF), tolerance) << src.size() << " -> " << to;
  };
  for (const auto& [from, to] : cases)
    for (const cv::Mat& src : pictures(from)) expect_area(src, to, 1.0);
  for (const cv::Mat& src : pictures({640, 480})) EXPECT_EQ(cv::norm(area_scale(src, {640, 480}), src, cv::NORM_INF), 0);
  for (int type : {CV_8UC1, CV_8UC4, CV_32FC3})
    for (const cv::Mat& src : pictures({1280, 720}, type)) expect_area(src, {800, 450}, type == CV_32FC3 ? 1e-3 : 1.0);
}
