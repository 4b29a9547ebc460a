// Engine::finish: the layers composed over the background colour.
#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine_test_support.h"

namespace zandolo {
namespace {

using namespace engine_test;

// One case: a colour and an alpha filled over a whole layer, a background name, and the pixel
// expected.
struct FinishCase {
  const char* what;
  cv::Vec3f rgb;
  float al;
  const char* bg;
  cv::Vec3b want;
};

TEST(Finish, ComposesClipsAndTruncates) {
  const FinishCase cases[] = {
      {"opaque keeps its colour", {10, 20, 30}, 1, "Magenta", {10, 20, 30}},
      {"fractions dropped", {254.9f, 0.99f, 100.5f}, 1, "Black", {254, 0, 100}},
      {"clipped", {300, -5, 255}, 1, "Black", {255, 0, 255}},
      {"transparent shows the background", {77, 88, 99}, 0, "Dark gray", {40, 40, 40}},
      {"unknown background is green", {0, 0, 0}, 0, "Chartreuse", {0, 255, 0}},
      // A half-transparent edge drawn onto empty layers holds 0.5·C: 0.25·C + 0.5·B.
      {"half edge", {100, 50, 200}, 0.5f, "White", {177, 152, 227}},
      {"blue screen", {0, 0, 0}, 0.25f, "Blue screen", {191, 0, 0}},
  };
  for (const auto& c : cases) {
    // Wide enough for the sixteen-pixel steps and the pixels after them.
    const cv::Mat rgb(3, 37, CV_32FC3, cv::Scalar(c.rgb[0], c.rgb[1], c.rgb[2]));
    const cv::Mat al(3, 37, CV_32F, cv::Scalar(c.al));
    // Each pixel is rgb·al + background·(1 − al), clamped to 0..255 and truncated; the
    // background's first channel is blue, so Blue screen at alpha 0.25 gives 0.75·255 = 191.25,
    // stored as 191.
    const cv::Mat out = Engine::finish(rgb, al, c.bg);
    ASSERT_EQ(out.type(), CV_8UC3);
    // (1, 3) lies in the first sixteen-pixel step and (2, 36) among the pixels after the last full
    // step.
    EXPECT_EQ(out.at<cv::Vec3b>(1, 3), c.want) << c.what;
    EXPECT_EQ(out.at<cv::Vec3b>(2, 36), c.want) << c.what;
  }
}

TEST(Finish, EveryPixelFollowsTheFormula) {
  cv::Mat rgb(9, 50, CV_32FC3), al(9, 50, CV_32F);
  cv::RNG rng(7);
  rng.fill(rgb, cv::RNG::UNIFORM, -20, 280);
  rng.fill(al, cv::RNG::UNIFORM, 0, 1);
  al(cv::Rect(0, 0, 50, 3)).setTo(0);   // rows that take the all-background shortcut
  al.at<float>(1, 20) = 0.3f;          // ... and one pixel that breaks it
  const cv::Mat before = rgb.clone();
  const std::pair<const char*, cv::Vec3f> backgrounds[] = {
      {"Dark gray", {40, 40, 40}}, {"Blue screen", {255, 0, 0}}, {"Green screen", {0, 255, 0}}};
  for (const auto& [name, bg] : backgrounds) {
    const cv::Mat out = Engine::finish(rgb, al, name);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 50; ++x)
        for (int k = 0; k < 3; ++k) {
          const float a = al.at<float>(y, x);
          // The expected value uses the same float steps as the formula, so truncation must match
          // exactly.
          const float v = rgb.at<cv::Vec3f>(y, x)[k] * a + bg[k] * (1 - a);
          ASSERT_EQ(out.at<cv::Vec3b>(y, x)[k], static_cast<int>(std::clamp(v, 0.f, 255.f)))
              << name << " " << y << "," << x;
        }
  }
  // finish leaves its input layers unchanged.
  EXPECT_TRUE(same(rgb, before));
}

}  // namespace
}  // namespace zandolo
