/*
 * Checks, against hand-worked values, Engine::pose, which reads eyes, nose, cheeks and lips from a
 * 478-point landmark matrix into roll, yaw, pitch, eye distance, mouth opening and a centre;
 * smooth_pose, which moves every pose field towards another pose by a fraction; and place_object,
 * which turns a pose, a neutral pose and the Params into the object's scales, angle, target and
 * transform.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/placement.h"

namespace zandolo {
namespace {

constexpr double PI = std::numbers::pi;

// A face reduced to the points the pose reads: every eye point at its eye centre, every outer
// lip point at the mouth centre.
struct Face {
  // Defaults: eyes level and 60 apart, nose halfway between the cheeks, lips touching.
  cv::Point2f eye_r{100, 100}, eye_l{160, 100}, nose{130, 130}, cheek_r{70, 120}, cheek_l{190, 120},
      mouth{130, 160}, lip_top{130, 158}, lip_bot{130, 158};

  cv::Mat landmarks() const {
    cv::Mat lm(478, 2, CV_32F, cv::Scalar(0));
    auto put = [&](int i, cv::Point2f p) { lm.at<cv::Point2f>(i) = p; };
    for (int i : EYE_R) put(i, eye_r);
    for (int i : EYE_L) put(i, eye_l);
    for (int i : MOUTH) put(i, mouth);
    put(NOSE, nose);
    put(CHEEK_R, cheek_r);
    put(CHEEK_L, cheek_l);
    put(LIP_TOP, lip_top);
    put(LIP_BOT, lip_bot);
    return lm;
  }
};

TEST(Pose, FrontalFace) {
  Face f;
  f.lip_bot = {130, 164};
  const Pose p = Engine::pose(f.landmarks());
  EXPECT_EQ(p.roll, 0);
  EXPECT_EQ(p.yaw, 0);
  EXPECT_NEAR(p.pitch, 0.5, 1e-6);                 // 30 px below the eye line, eyes 60 apart
  // The eye distance carries an added 0.000001, which keeps the divisions by it finite.
  EXPECT_NEAR(p.d, 60.000001, 1e-9);
  EXPECT_NEAR(p.mouth, 0.1, 1e-6);                 // 6 px lip gap
  EXPECT_FLOAT_EQ(p.cx, 130);
  EXPECT_FLOAT_EQ(p.cy, 130);                      // halfway between eye line and mouth
}

struct RollCase {
  const char* what;
  cv::Point2f eye_r, eye_l;
  double roll;
};

TEST(Pose, RollFollowsTheFrameOrderOfTheEyes) {
  const RollCase cases[] = {
      {"level", {100, 100}, {160, 100}, 0},
      {"right-hand eye lower", {100, 100}, {160, 160}, PI / 4},
      {"eyes named the other way", {160, 160}, {100, 100}, PI / 4},
      {"same x, EYE_R lower", {100, 140}, {100, 100}, PI / 2},
      {"same x, EYE_R higher", {100, 60}, {100, 100}, -PI / 2},
      {"same point", {100, 100}, {100, 100}, 0},
  };
  for (const auto& c : cases) {
    Face f;
    f.eye_r = c.eye_r;
    f.eye_l = c.eye_l;
    const Pose p = Engine::pose(f.landmarks());
    // Roll is the angle of the eye line from the eye at smaller x to the other, so naming the eyes
    // the other way changes nothing; at equal x it runs from EYE_L to EYE_R, and one point gives
    // atan2(0, 0) = 0.
    EXPECT_NEAR(p.roll, c.roll, 1e-9) << c.what;
    EXPECT_TRUE(std::isfinite(p.pitch) && std::isfinite(p.mouth)) << c.what;
  }
}

TEST(Pose, CoincidingEyesDivideByTheTinyDistance) {
  Face f;
  f.eye_l = f.eye_r;
  f.lip_bot = {130, 159};
  const Pose p = Engine::pose(f.landmarks());
  // Only the added 0.000001 is left, and the 1 px lip gap over it gives a mouth of 1e6.
  EXPECT_DOUBLE_EQ(p.d, 0.000001);
  EXPECT_NEAR(p.mouth, 1e6, 1);
}

struct YawCase {
  const char* what;
  float cheek_r, cheek_l, nose;
  double yaw, tol;
};

TEST(Pose, YawFromTheNoseBetweenTheCheeks) {
  const YawCase cases[] = {
      {"halfway", 70, 190, 130, 0, 0},
      {"at CHEEK_L, right of CHEEK_R", 70, 190, 190, 1, 0},  // the 0.000001 vanishes in float
      {"at CHEEK_L, left of CHEEK_R", 190, 70, 70, -1, 0},
      {"quarter way", 70, 190, 160, 0.5, 1e-6},
      {"cheeks 10 px apart", 100, 110, 110, 0.9999999, 1e-6},
  };
  for (const auto& c : cases) {
    Face f;
    f.cheek_r.x = c.cheek_r;
    f.cheek_l.x = c.cheek_l;
    f.nose.x = c.nose;
    // Yaw is the nose's offset from the cheeks' midpoint over half their x distance plus 0.000001:
    // quarter way, (160 − 130)/60 = 0.5; 10 px apart, 5/5.0000005 ≈ 0.9999999.
    EXPECT_NEAR(Engine::pose(f.landmarks()).yaw, c.yaw, c.tol) << c.what;
  }
  Face same;
  same.cheek_r.x = same.cheek_l.x = 120;
  EXPECT_TRUE(std::isfinite(Engine::pose(same.landmarks()).yaw));
  // Cheeks at one x leave only the tiny term, so a 10 px nose offset gives a huge but finite 2e7.
  EXPECT_GT(std::abs(Engine::pose(same.landmarks()).yaw), 1e6);
  same.nose.x = 120;
  EXPECT_EQ(Engine::pose(same.landmarks()).yaw, 0);
}

TEST(SmoothPose, MovesEveryValueByTheFraction) {
  const Pose a{0.1, 0.2, -0.4, 100.1, 200, 50, 0.3};
  const Pose b{0.3, 0.6, 0.4, 300.2, 100, 70, 0.1};
  // Each field moves from a towards b by the fraction, in double: (100.1 + 300.2)/2 = 200.15.
  const Pose half = smooth_pose(a, b, 0.5);
  EXPECT_DOUBLE_EQ(half.roll, 0.2);
  EXPECT_DOUBLE_EQ(half.yaw, 0.4);
  EXPECT_DOUBLE_EQ(half.pitch, 0);
  EXPECT_DOUBLE_EQ(half.cx, 200.15);  // not a single-precision number: nothing is rounded to float
  EXPECT_DOUBLE_EQ(half.cy, 150);
  EXPECT_DOUBLE_EQ(half.d, 60);
  EXPECT_DOUBLE_EQ(half.mouth, 0.2);
  const Pose same = smooth_pose(a, b, 1);
  EXPECT_EQ(same.cx, b.cx);
  EXPECT_EQ(same.d, b.d);
}

struct PlaceCase {
  const char* what;
  Pose st;
  Neutral neutral;
  cv::Size frame;
  int bounce, turn, tilt, follow;
  double sy, sx, ang, tx, ty;
};

TEST(Placement, BounceTurnTiltFollow) {
  // The expected sx when sy is 1.0735 and the area stays the same.
  const double r = 1 / std::sqrt(1.0735);
  const PlaceCase cases[] = {
      {"resting pose", {}, {}, {}, 35, 60, 100, 45, 1, 1, 0, 640, 360},
      {"mouth at threshold", {0, 0, 0, 320, 240, 60, 0.05}, {}, {640, 480}, 100, 60, 100, 45, 1, 1, 0, 640, 360},
      {"wide open, bounce 100", {0, 0, 0, 320, 240, 60, 0.9}, {}, {640, 480}, 100, 0, 100, 45, 1.21,
       1 / std::sqrt(1.21), 0, 640, 360},
      {"wide open, bounce 35", {0, 0, 0, 320, 240, 60, 0.65}, {}, {640, 480}, 35, 60, 100, 45, 1.0735, r, 0, 640, 360},
      {"turned, turn 60", {0, 1, 0, 320, 240, 60, 0}, {}, {640, 480}, 35, 60, 100, 45, 1, 0.928, 0, 640, 360},
      {"turned, recentred there", {0, 1, 0, 320, 240, 60, 0}, {1, 0}, {640, 480}, 35, 60, 100, 45, 1, 1, 0, 640, 360},
      {"turned the other way", {0, -0.5f, 0, 320, 240, 60, 0}, {0.5, 0}, {640, 480}, 35, 100, 100, 45, 1, 0.88, 0, 640, 360},
      {"tilt 150", {0.2, 0, 0, 320, 240, 60, 0}, {}, {640, 480}, 35, 60, 150, 45, 1, 1, 0.3, 640, 360},
      {"tilt 0", {0.2, 0, 0, 320, 240, 60, 0}, {}, {640, 480}, 35, 60, 0, 45, 1, 1, 0, 640, 360},
      {"face at top-left", {0, 0, 0, 0, 0, 60, 0}, {}, {640, 480}, 35, 60, 100, 45, 1, 1, 0, 438.4, 262.8},
      {"follow 0", {0, 0, 0, 0, 0, 60, 0}, {}, {640, 480}, 35, 60, 100, 0, 1, 1, 0, 640, 360},
      {"face outside the frame", {0, 0, 0, 1280, 960, 60, 0}, {}, {640, 480}, 35, 60, 100, 100, 1, 1, 0, 1984, 1008},
      // A hand-edited bounce squashes the object past nothing: no height, and no width.
      {"squashed past nothing", {0, 1, 0, 320, 240, 60, 0.9}, {}, {640, 480}, -1000, 60, 100, 45, 0, 0, 0, 640, 360},
      {"squashed flatter, and wider", {0, 1, 0, 320, 240, 60, 0.9}, {}, {640, 480}, -400, 60, 100, 45, 0.16, 2.32, 0, 640, 360},
  };
  for (const auto& c : cases) {
    Params p;
    p.bounce = c.bounce;
    p.turn = c.turn;
    p.tilt = c.tilt;
    p.follow = c.follow;
    // The cases follow sy = 1 + bounce/100·0.21 for these wide-open mouths, 0.65 and 0.9 alike,
    // clamped at 0 with sx then 0; otherwise sx = 1/√sy times 1 − turn/100·0.12·|yaw − neutral's
    // yaw|; and ang = roll·tilt/100.
    const Placement pl = place_object(c.st, c.neutral, {1280, 720}, {1000, 800}, c.frame, 0.5, p);
    EXPECT_NEAR(pl.sy, c.sy, 1e-12) << c.what;
    EXPECT_NEAR(pl.sx, c.sx, 1e-12) << c.what;
    EXPECT_NEAR(pl.ang, c.ang, 1e-12) << c.what;
    // The target starts at the output centre (640, 360) and moves with the face's offset from the
    // frame centre, scaled by follow/100: −201.6 and −97.2 for the top-left face at 45, +1344 and
    // +648 for the face outside at 100.
    EXPECT_NEAR(pl.tx, c.tx, 1e-4) << c.what;
    EXPECT_NEAR(pl.ty, c.ty, 1e-4) << c.what;
  }
}

TEST(Placement, PivotOfThePictureLandsOnTheTarget) {
  Params p;  // obj_size 70
  const Pose st{0.4, 0, 0, 100, 50, 60, 0.3};
  for (double center_x : {0.5, 0.3}) {
    const Placement pl = place_object(st, {}, {1920, 1080}, {1000, 800}, {640, 480}, center_x, p);
    // The scale makes the object obj_size percent of the 1080 output height: 1080·0.7/800 = 0.945.
    EXPECT_DOUBLE_EQ(pl.base, 1080 * 70 / 100.0 / 800);
    // The pivot is center_x across the 1000-wide picture and halfway down its 800 height.
    EXPECT_DOUBLE_EQ(pl.ocx, center_x * 1000);
    EXPECT_DOUBLE_EQ(pl.ocy, 400);
    const auto& M = pl.Mo;
    // Mo carries the pivot onto the target.
    const double x = M.at<float>(0, 0) * pl.ocx + M.at<float>(0, 1) * pl.ocy + M.at<float>(0, 2);
    const double y = M.at<float>(1, 0) * pl.ocx + M.at<float>(1, 1) * pl.ocy + M.at<float>(1, 2);
    EXPECT_NEAR(x, pl.tx, 1e-3);
    EXPECT_NEAR(y, pl.ty, 1e-3);
  }
}

}  // namespace
}  // namespace zandolo
