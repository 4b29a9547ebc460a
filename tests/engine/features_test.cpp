// The pieces of the feature transplant: eye order, boxes, skin sample, tint, object colour and
// the feathered masks.
#include "engine/features.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/mask_blur.h"
#include "engine_test_support.h"

namespace zandolo {
namespace {

using namespace engine_test;

// Checks, each against hand-worked values, the helpers the feature transplant is built from: the
// ordering of the two eye index lists by frame x, the padded and clipped box around a hull, the
// skin colour averaged from windows at skin landmarks, the tint towards an object colour, the
// object colour read at a target, metadata numbers, and the feathered mask with its kernel size,
// blur peak and reduced-size form. The wide-feather tests build their own exact mask from
// gaussian_blur_8u and pull_in and hold feature_mask to it.
TEST(Features, EyeFurtherLeftInTheFrameGoesLeft) {
  // Copies of the index arrays as vectors, so each list that eyes_left_to_right returns compares
  // with them as a whole.
  const std::vector<int> r(EYE_R.begin(), EYE_R.end()), l(EYE_L.begin(), EYE_L.end());
  struct Case { const char* what; float r_x, l_x; bool r_first; };
  const Case cases[] = {
      {"EYE_R on the left", 280, 360, true},
      {"EYE_L on the left (mirrored)", 360, 280, false},
      {"same x", 300, 300, true},
  };
  for (const auto& c : cases) {
    FaceSpec f;
    f.eye_r.x = c.r_x;
    f.eye_l.x = c.l_x;
    const auto eyes = eyes_left_to_right(f.landmarks(), false);
    // The list whose eye lies at the smaller x comes first; with equal x, as in the third case,
    // EYE_R stays first.
    EXPECT_EQ(eyes[0], c.r_first ? r : l) << c.what;
    EXPECT_EQ(eyes[1], c.r_first ? l : r) << c.what;
  }
  // With brows the first list grows to 26 entries, and BROW_R's first index sits at position 16.
  const auto with_brows = eyes_left_to_right(FaceSpec{}.landmarks(), true);
  ASSERT_EQ(with_brows[0].size(), 26u);
  EXPECT_EQ(with_brows[0][16], BROW_R[0]);
}

TEST(Features, BoxKeepsAMarginAndClipsToTheFrame) {
  const std::vector<cv::Point2f> hull{{10.5f, 20}, {30, 20.2f}, {20, 35.9f}};
  // Eye distance 60 at feather 0: fea 3, a 6 pixel margin.
  EXPECT_EQ(feature_box(hull, 3, {640, 480}), cv::Rect(4, 14, 32, 28));
  // In a 33 by 40 frame the same box is cut at the right and bottom: 33 − 4 = 29 wide, 40 − 14 =
  // 26 high.
  EXPECT_EQ(feature_box(hull, 3, {33, 40}), cv::Rect(4, 14, 29, 26));
  // Mostly off the right edge: 3 pixels left, which the transplant skips.
  const std::vector<cv::Point2f> edge{{639, 100}, {660, 100}, {650, 120}};
  // fea 1 gives a 2 pixel margin, so x starts at 637 and the edge at 640 leaves 3.
  EXPECT_EQ(feature_box(edge, 1, {640, 480}).width, 3);
}

TEST(Features, SkinSampleSkipsWindowsAcrossTheEdge) {
  FaceSpec f;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  frame(cv::Rect(0, 0, 100, 480)).setTo(cv::Scalar(110, 120, 130));
  // The default skin points all fall in the plain part right of the 100-pixel stripe, so the
  // sample is exactly that colour.
  auto skin = skin_sample(frame, f.landmarks(), 60);
  ASSERT_TRUE(skin);
  EXPECT_EQ(*skin, cv::Vec3f(10, 20, 30));
  // Two windows on the left part, the rest cut off by the frame's edge: r = trunc(100 · 0.06) = 6.
  for (auto& p : f.skin) p = {-50, 10};
  f.skin[0] = {50, 50};
  // A window of radius 6 around (6, 6) just fits, as the centre needs x ≥ 6.
  f.skin[1] = {6, 6};
  f.skin[2] = {5, 6};     // one pixel too close
  f.skin[3] = {634, 6};   // needs x < 640 - 6
  skin = skin_sample(frame, f.landmarks(), 100);
  ASSERT_TRUE(skin);
  EXPECT_EQ(*skin, cv::Vec3f(110, 120, 130));
  for (auto& p : f.skin) p = {2, 2};
  // With d = 60 the radius is trunc(3.6) = 3, so a centre at (2, 2) fits no window and the sample
  // is empty.
  EXPECT_FALSE(skin_sample(frame, f.landmarks(), 60));
}

TEST(Features, TintMovesSkinAllTheWayAndTheRestFifteenPercent) {
  const cv::Vec3f skin(100, 120, 150), ocol(40, 90, 200);
  cv::Mat patch(1, 3, CV_32FC3);
  patch.at<cv::Vec3f>(0) = skin;
  patch.at<cv::Vec3f>(1) = cv::Vec3f(255, 255, 0);        // far from skin
  patch.at<cv::Vec3f>(2) = skin + cv::Vec3f(0, 0, 53.74f); // at the width of the weight
  cv::Mat tinted = patch.clone();
  // At strength 1 each pixel moves by w + (1 − w)·0.15 of ocol − skin, where w is 1 at the skin
  // colour and falls with distance from it.
  tint_patch(tinted, skin, ocol, 1.0);
  EXPECT_EQ(tinted.at<cv::Vec3f>(0), ocol);
  const cv::Vec3f far = tinted.at<cv::Vec3f>(1) - patch.at<cv::Vec3f>(1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(far[k], 0.15 * (ocol[k] - skin[k]), 1e-3);
  // 53.74 away from skin w is e^−1 ≈ 0.368, so the move is 0.368 + 0.632·0.15 ≈ 0.463 of the
  // difference.
  const double near = std::exp(-1.0), mid = near + (1 - near) * 0.15;
  const cv::Vec3f m = tinted.at<cv::Vec3f>(2) - patch.at<cv::Vec3f>(2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], mid * (ocol[k] - skin[k]), 1e-3);
  cv::Mat half = patch.clone();
  tint_patch(half, skin, ocol, 0.75);
  // Strength 0.75 scales the move: the skin pixel's first channel goes from 100 towards 40 by
  // 0.75·60, to 55.
  EXPECT_NEAR(half.at<cv::Vec3f>(0)[0], 100 - 0.75 * 60, 1e-4);
}

TEST(Features, ObjectColourAroundTheTarget) {
  cv::Mat obj = solid({200, 100}, cv::Scalar(0, 0, 0, 0));
  obj(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(10, 20, 30, 255));
  obj(cv::Rect(100, 0, 100, 50)).setTo(cv::Scalar(200, 100, 50, 128));
  const cv::Vec3f mean(1, 2, 3);
  // The left half is opaque, the right half has alpha 128 on top and is transparent below.
  EXPECT_EQ(object_colour(obj, mean, 50, 50), cv::Vec3f(10, 20, 30));
  EXPECT_EQ(object_colour(obj, mean, -300, 40), cv::Vec3f(10, 20, 30));  // taken at the nearest edge
  EXPECT_EQ(object_colour(obj, mean, 150, 90), mean);                     // transparent there
  // x = 1e6 is moved to the last column, where alpha 128 at y = 20 is enough for its colour to be
  // taken.
  EXPECT_EQ(object_colour(obj, mean, 1e6, 20), cv::Vec3f(200, 100, 50));
}

TEST(Features, MaskPullIn) {
  const std::pair<float, float> cases[] = {{0, 0}, {0.1f, 0}, {0.15f, 0}, {0.575f, 0.5f}, {1, 1}};
  // Up to 0.15 gives 0, above that (v − 0.15)/0.85, so 0.575 gives 0.425/0.85 = 0.5.
  for (auto [in, want] : cases) EXPECT_NEAR(pull_in(in), want, 1e-6) << in;
}

TEST(Features, MaskIsFilledInsideAndSoftAtTheEdge) {
  const std::vector<cv::Point2f> hull{{10, 10}, {40, 10}, {40, 30}, {10, 30}};
  const cv::Rect box(4, 4, 43, 33);  // fea 3: a 7 x 7 blur
  const FeatureMask fm = feature_mask(hull, box, 3);
  EXPECT_EQ(fm.where, cv::Rect({}, box.size()));
  const cv::Mat& m = fm.m;
  ASSERT_EQ(m.size(), box.size());
  ASSERT_EQ(m.type(), CV_32F);
  // In box coordinates the hull spans columns 6 to 36 and rows 6 to 26, so row 16, column 21 is
  // deep inside.
  EXPECT_EQ(m.at<float>(16, 21), 1.f);
  EXPECT_EQ(m.at<float>(0, 0), 0.f);
  const float edge = m.at<float>(16, 6);  // on the filled edge: about half before the pull-in
  EXPECT_GT(edge, 0.2f);
  EXPECT_LT(edge, 0.8f);
}

TEST(Features, FeatherKernelGrowsWithTheRadiusUpToFlat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fea;
    cv::Size patch;
    int want;
  };
  const Case cases[] = {
      {0, {60, 40}, 1},      {0.99, {60, 40}, 1}, {-5, {60, 40}, 1},  {-inf, {60, 40}, 1},
      {std::nan(""), {60, 40}, 1}, {1, {60, 40}, 3}, {7.3, {60, 40}, 15}, {239.9, {60, 40}, 479},
      {240, {60, 40}, 481},  {2e9, {60, 40}, 481}, {inf, {60, 40}, 481}, {1e300, {1920, 1080}, 15361},
  };
  // The kernel is 2·floor(fea) + 1, so 7.3 gives 15; below 1, negative, −inf and NaN give 1. It
  // stops at 8 times the patch's width plus 1: 481 for 60 wide, 15361 for 1920.
  for (const Case& c : cases) EXPECT_EQ(feather_kernel(c.fea, c.patch), c.want) << c.fea << " " << c.patch;
}

// The peak bound never falls below the blur's own peak, and a hull spread thin by a wide
// feather gives no mask at all, as blurring it would have given none.
TEST(Features, WideFeatherOnASmallHullLeavesNoMask) {
  cv::RNG rng(11);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(9, 4), cv::Size(40, 23), cv::Size(97, 61)})
    for (int ksize : {1, 3, 15, 61, 301, 2001}) {
      cv::Mat m = cv::Mat::zeros(size, CV_8U);
      const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
      cv::ellipse(m, c, {rng.uniform(0, size.width), rng.uniform(0, size.height)}, 30, 0, 360, cv::Scalar(255),
                  cv::FILLED);
      double lo, hi;
      cv::minMaxLoc(gaussian_blur_8u(m, ksize), &lo, &hi);
      // On random filled ellipses of every size and kernel, the bound is at least the blur's real
      // maximum.
      EXPECT_GE(gaussian_blur_8u_peak(m, ksize), hi) << size << " kernel " << ksize;
    }
  // A flat picture blurs to itself, so there the bound is exact: 255 and 0.
  EXPECT_EQ(gaussian_blur_8u_peak(cv::Mat(20, 30, CV_8U, cv::Scalar(255)), 41), 255);
  EXPECT_EQ(gaussian_blur_8u_peak(cv::Mat::zeros(20, 30, CV_8U), 41), 0);

  const std::vector<cv::Point2f> eye{{300, 200}, {320, 196}, {340, 200}, {320, 204}};
  const cv::Size frame(640, 480);
  // At fea 3 the thin eye hull, 40 by 8, still gives a mask.
  EXPECT_FALSE(feature_mask(eye, feature_box(eye, 3, frame), 3).m.empty());
  cv::Mat fill = cv::Mat::zeros(frame, CV_8U);
  cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{{{300, 200}, {320, 196}, {340, 200}, {320, 204}}},
               cv::Scalar(255));
  for (double fea : {400.0, 5e4, 1e12}) {
    const cv::Rect box = feature_box(eye, fea, frame);
    ASSERT_EQ(box, cv::Rect({}, frame)) << fea;
    EXPECT_TRUE(feature_mask(eye, box, fea).m.empty()) << fea;
    double lo, hi;
    cv::minMaxLoc(gaussian_blur_8u(fill, feather_kernel(fea, frame)), &lo, &hi);
    // The same hull filled and blurred over the whole frame peaks at a level pull_in takes to 0,
    // so the empty mask loses nothing.
    EXPECT_EQ(pull_in(static_cast<float>(hi / 255)), 0) << fea;
  }
}

// A wide feather's mask is made at a reduced size and covers only where it is above 0: it stays
// within a level or two of the exact mask of the whole box, at the frame's edge too.
TEST(Features, WideFeatherMaskIsCloseToTheExactOne) {
  const std::vector<cv::Point2f> face_size{{300, 250}, {420, 225}, {520, 262}, {430, 335}, {318, 321}};
  const std::vector<cv::Point2f> at_the_edge{{2, 600}, {90, 560}, {150, 640}, {40, 719}};
  const cv::Size frame(1280, 720);
  for (const auto& hull : {face_size, at_the_edge})
    for (double fea : {24.0, 37.5, 60.0, 153.0, 300.0}) {
      const cv::Rect box = feature_box(hull, fea, frame);
      cv::Mat m8 = cv::Mat::zeros(box.size(), CV_8U);
      std::vector<cv::Point> poly;
      for (const cv::Point2f& q : hull)
        poly.emplace_back(static_cast<int>(std::nearbyint(q.x - box.x)), static_cast<int>(std::nearbyint(q.y - box.y)));
      cv::fillPoly(m8, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
      cv::Mat blurred = gaussian_blur_8u(m8, feather_kernel(fea, box.size())), exact(box.size(), CV_32F);
      for (int i = 0; i < exact.rows * exact.cols; ++i) exact.at<float>(i) = pull_in(blurred.at<uchar>(i) / 255.f);

      const FeatureMask got = feature_mask(hull, box, fea);
      ASSERT_FALSE(got.m.empty()) << fea;
      ASSERT_EQ(got.m.size(), got.where.size());
      // The reduced mask covers, through where, less than the whole box.
      EXPECT_LT(got.where.area(), box.area()) << fea;
      cv::Mat placed = cv::Mat::zeros(box.size(), CV_32F);
      // Pixels outside where count as 0 against the exact mask.
      got.m.copyTo(placed(got.where));
      EXPECT_LE(cv::norm(placed, exact, cv::NORM_INF), 0.03) << fea;
      EXPECT_LE(cv::norm(placed, exact, cv::NORM_L1) / exact.total(), 0.003) << fea;
    }
}

TEST(Features, MetadataMustBeNumbers) {
  const json meta = {{"eye_y", 0.4}, {"center_x", "middle"}, {"flag", true}};
  EXPECT_EQ(meta_number(meta, "eye_y"), 0.4);
  // A missing key with a default gives the default.
  EXPECT_EQ(meta_number(meta, "feature_scale", 1.0), 1.0);
  // A string, a bool and a missing key without a default all throw, with the key named in the
  // message.
  for (const char* key : {"center_x", "flag", "mouth_y"}) {
    try {
      meta_number(meta, key);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zandolo
