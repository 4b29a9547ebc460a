// The face landmarker's geometry and bookkeeping, without the networks.
#include <chrono>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tracker/face_crop.h"
#include "tracker/face_decoding.h"
#include "tracker/face_input.h"
#include "tracker/face_landmarks.h"
#include "tracker/face_region.h"

namespace zandolo {
namespace {

TEST(FaceAnchors, ShortRangeLayout) {
  const auto a = face_anchors(128, 128);
  // A 128 x 128 input gets 16 x 16 x 2 = 512 anchors, then 8 x 8 x 6 = 384, 896 in all.
  ASSERT_EQ(a.size(), 896u);
  // Index 32 opens the second row, since each row of the coarse grid holds 16 cells x 2 anchors;
  // 517 is the last of the first fine cell's six.
  struct Case { size_t i; float cx, cy; };
  // 16 x 16 cells with 2 anchors each, then 8 x 8 cells with 6 each, row by row.
  for (const Case& c : {Case{0, 0.5f / 16, 0.5f / 16}, Case{1, 0.5f / 16, 0.5f / 16},
                        Case{2, 1.5f / 16, 0.5f / 16}, Case{32, 0.5f / 16, 1.5f / 16},
                        Case{511, 15.5f / 16, 15.5f / 16}, Case{512, 0.5f / 8, 0.5f / 8},
                        Case{517, 0.5f / 8, 0.5f / 8}, Case{518, 1.5f / 8, 0.5f / 8},
                        Case{895, 7.5f / 8, 7.5f / 8}}) {
    EXPECT_FLOAT_EQ(a[c.i].cx, c.cx) << c.i;
    EXPECT_FLOAT_EQ(a[c.i].cy, c.cy) << c.i;
  }
}

TEST(DecodeDetections, BoxKeypointsAndScores) {
  const std::vector<Anchor> anchors{{0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.25f}};
  // Each anchor has 16 raw values: centre offsets, width and height, then six keypoint x, y pairs,
  // all in input pixels that decoding divides by 128.
  std::vector<float> boxes(4 * 16, 0.f);
  // Anchor 0: centre moved 12.8 px right, 32 x 64 px box, keypoint 0 at the anchor + (6.4, -6.4).
  boxes[0] = 12.8f, boxes[2] = 32.f, boxes[3] = 64.f, boxes[4] = 6.4f, boxes[5] = -6.4f;
  boxes[16 + 2] = 10.f, boxes[16 + 3] = 10.f;
  boxes[32 + 2] = -5.f, boxes[32 + 3] = 10.f;  // negative width: dropped
  boxes[48 + 2] = 10.f, boxes[48 + 3] = 10.f;
  const std::vector<float> logits{2.f, -1.f, 5.f, 1e6f};

  // Expected values, traced: centre 0.25 + 12.8 / 128 = 0.35, size 32 / 128 by 64 / 128, keypoint
  // 0.25 + 6.4 / 128 = 0.3 and 0.5 - 6.4 / 128 = 0.45; anchor 3 survives as the second detection.
  const auto d = decode_detections(boxes.data(), logits.data(), anchors, 128, 128, 0.5f);

  ASSERT_EQ(d.size(), 2u);  // anchor 1 scores below 0.5
  EXPECT_NEAR(d[0].score, 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_NEAR(d[0].box.x, 0.35 - 0.125, 1e-6);
  EXPECT_NEAR(d[0].box.y, 0.5 - 0.25, 1e-6);
  EXPECT_NEAR(d[0].box.width, 0.25, 1e-6);
  EXPECT_NEAR(d[0].box.height, 0.5, 1e-6);
  ASSERT_EQ(d[0].keypoints.size(), 6u);
  EXPECT_NEAR(d[0].keypoints[0].x, 0.3, 1e-6);
  EXPECT_NEAR(d[0].keypoints[0].y, 0.45, 1e-6);
  EXPECT_FLOAT_EQ(d[1].score, 1.f);  // a huge logit is clipped, not NaN
}

TEST(Overlap, IntersectionOverUnion) {
  struct Case { cv::Rect2f a, b; float iou; };
  // Boxes {0, 0, 2, 1} and {1, 0, 2, 1} share 1 of 3 units of area; two empty boxes must give 0
  // rather than dividing zero by zero.
  for (const Case& c : {Case{{0, 0, 1, 1}, {0, 0, 1, 1}, 1.f},
                        Case{{0, 0, 2, 1}, {1, 0, 2, 1}, 1.f / 3},
                        Case{{0, 0, 1, 1}, {2, 2, 1, 1}, 0.f},
                        Case{{0, 0, 0, 0}, {0, 0, 0, 0}, 0.f}})
    EXPECT_NEAR(overlap(c.a, c.b), c.iou, 1e-6);
}

// A square box of side size at (x, y) with two keypoints at height y, 0.1 apart from kx.
Detection det(float score, float x, float y, float size, float kx) {
  return {score, {x, y, size, size}, {{kx, y}, {kx + 0.1f, y}}};
}

TEST(WeightedNms, MergesOverlapsByScoreAndKeepsOthers) {
  // The first two boxes share 0.38 x 0.4 of a 0.168 union, an IoU of about 0.9, so they merge with
  // weights 0.9 and 0.6; the third lies apart and follows in score order.
  const auto out = weighted_nms({det(0.6f, 0.12f, 0.1f, 0.4f, 0.3f), det(0.9f, 0.1f, 0.1f, 0.4f, 0.2f),
                                 det(0.7f, 0.6f, 0.6f, 0.2f, 0.7f)},
                                0.5f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);  // the best score, not a mean
  EXPECT_NEAR(out[0].box.x, (0.9 * 0.1 + 0.6 * 0.12) / 1.5, 1e-6);
  EXPECT_NEAR(out[0].keypoints[0].x, (0.9 * 0.2 + 0.6 * 0.3) / 1.5, 1e-6);
  EXPECT_NEAR(out[0].box.width, 0.4, 1e-6);
  EXPECT_FLOAT_EQ(out[1].score, 0.7f);
  EXPECT_FLOAT_EQ(out[1].box.x, 0.6f);
}

TEST(WeightedNms, BarelyOverlappingBoxesStaySeparate) {
  // IoU of these two is 1/3, under the 0.5 threshold.
  const auto out = weighted_nms({det(0.9f, 0, 0, 0.2f, 0), det(0.8f, 0.1f, 0, 0.2f, 0)}, 0.5f);
  EXPECT_EQ(out.size(), 2u);
}

TEST(LevelAngle, ClockwiseInPixels) {
  struct Case { cv::Point2d from, to; int w, h; double angle; };
  // Points are scaled to pixels before the angle is taken: on 640 x 360 the diagonal step is 128
  // right and 72 down, atan2(360, 640); a reversed pair is expected at -π, not +π.
  for (const Case& c : {Case{{0.4, 0.5}, {0.6, 0.5}, 100, 100, 0.0},
                        Case{{0.4, 0.4}, {0.6, 0.6}, 100, 100, CV_PI / 4},   // right side lower
                        Case{{0.4, 0.6}, {0.6, 0.4}, 100, 100, -CV_PI / 4},
                        Case{{0.4, 0.4}, {0.6, 0.6}, 640, 360, std::atan2(360.0, 640.0)},
                        Case{{0.6, 0.5}, {0.4, 0.5}, 100, 100, -CV_PI}})   // upside down
    EXPECT_NEAR(level_angle(c.from, c.to, c.w, c.h), c.angle, 1e-9);
}

TEST(FaceRegion, FromDetectionGrowsTheBoxAndLevelsTheEyes) {
  Detection d{0.9f, {0.2f, 0.3f, 0.2f, 0.4f}, {{0.25f, 0.4f}, {0.35f, 0.45f}}};
  // Expected: the centre of the box, each side grown by 1.5 (0.2 to 0.3, 0.4 to 0.6), and a
  // rotation from keypoint 0 to keypoint 1 measured in pixels.
  const FaceRegion r = region_from_detection(d, 640, 360);
  EXPECT_NEAR(r.cx, 0.3, 1e-6);
  EXPECT_NEAR(r.cy, 0.5, 1e-6);
  EXPECT_NEAR(r.w, 0.3, 1e-6);
  EXPECT_NEAR(r.h, 0.6, 1e-6);
  EXPECT_NEAR(r.rotation, std::atan2(0.05 * 360, 0.1 * 640), 1e-6);
}

TEST(FaceRegion, FromLandmarksIsSquareInPixels) {
  std::vector<cv::Point2d> lm(300, {0.5, 0.5});
  lm[0] = {0.4, 0.3};
  lm[1] = {0.6, 0.7};  // box 0.2 x 0.4 of a 640 x 360 image: 128 x 144 px
  lm[33] = {0.45, 0.45};
  lm[263] = {0.55, 0.45};
  // Only landmarks 0 and 1 stretch the box; its longer 144 px side, times 1.5, sets a 216 px
  // square, and the level points 33 and 263 give no rotation; 263 landmarks are too few and must
  // throw.
  const FaceRegion r = region_from_landmarks(lm, 640, 360);
  EXPECT_NEAR(r.cx, 0.5, 1e-9);
  EXPECT_NEAR(r.cy, 0.5, 1e-9);
  EXPECT_NEAR(r.w * 640, 144 * 1.5, 1e-6);
  EXPECT_NEAR(r.h * 360, 144 * 1.5, 1e-6);
  EXPECT_NEAR(r.rotation, 0, 1e-9);
  EXPECT_THROW(region_from_landmarks(std::vector<cv::Point2d>(263), 640, 360),
               std::runtime_error);
}

TEST(FaceRegion, CropAndProjectionAgree) {
  // What the network sees at input pixel (u, v) must project back to the same image point.
  const FaceRegion r{0.45, 0.55, 0.3, 0.3 * 640 / 360, 0.4};
  const cv::Size input(192, 192);
  // m maps input pixels to image pixels, while project_to_image maps normalised input to the
  // normalised image; the loop checks that both agree at corners, centre and inside.
  const cv::Matx23d m = region_to_image(r, 640, 360, input);
  for (const cv::Point2d uv : {cv::Point2d(0, 0), cv::Point2d(96, 96), cv::Point2d(150, 20),
                               cv::Point2d(192, 192)}) {
    const cv::Point2d px(m(0, 0) * uv.x + m(0, 1) * uv.y + m(0, 2),
                         m(1, 0) * uv.x + m(1, 1) * uv.y + m(1, 2));
    const cv::Point2d p = project_to_image({uv.x / 192, uv.y / 192}, r);
    EXPECT_NEAR(p.x * 640, px.x, 1e-6);
    EXPECT_NEAR(p.y * 360, px.y, 1e-6);
  }
  // The middle of the input is the region's centre; its top edge is turned clockwise.
  const cv::Point2d centre = project_to_image({0.5, 0.5}, r);
  EXPECT_NEAR(centre.x, 0.45, 1e-12);
  EXPECT_NEAR(centre.y, 0.55, 1e-12);
  const cv::Point2d right = project_to_image({1.0, 0.5}, r);
  EXPECT_GT(right.y, centre.y);
}

// The crop is warped in stripes of rows over threads: every stripe must sample the very points
// one whole warpAffine samples, inside the picture and across its borders.
TEST(WarpToInput, SameValuesAsOneWarpAffine) {
  cv::Mat rgb(360, 640, CV_8UC3);
  cv::randu(rgb, 0, 256);
  struct Case { const char* name; cv::Matx23d inverse; cv::Size size; int border; double scale, offset; };
  // The matrices are passed with WARP_INVERSE_MAP, so they map crop pixels to picture pixels; this
  // one turns and scales about an off-centre point, and the next two reach past the picture's
  // edges.
  const cv::Matx23d turned = cv::getRotationMatrix2D({300.5, 170.25}, 23.7, 1.37);
  const Case cases[] = {
      {"turned face crop", turned, {192, 192}, cv::BORDER_REPLICATE, 1 / 255.0, 0},
      {"crop over the corner", cv::Matx23d(0.9, -0.4, 500.3, 0.4, 0.9, -60.7), {256, 256}, cv::BORDER_REPLICATE,
       1 / 255.0, 0},
      {"letterboxed detector input", cv::Matx23d(5, 0, 0, 0, 5, -140), {128, 128}, cv::BORDER_CONSTANT, 1 / 127.5,
       -1},
  };
  for (const Case& c : cases) {
    cv::Mat expected;
    cv::warpAffine(rgb, expected, c.inverse, c.size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, c.border,
                   cv::Scalar::all(0));
    // Scale 1 / 127.5 with offset -1 maps 0..255 to -1..1; the other cases map to 0..1.
    expected.convertTo(expected, CV_32FC3, c.scale, c.offset);
    const cv::Mat got = warp_to_input(rgb, c.inverse, c.size, c.border, c.scale, c.offset);
    ASSERT_EQ(got.type(), CV_32FC3) << c.name;
    ASSERT_EQ(got.size(), c.size) << c.name;
    // An infinity norm of 0 demands identical values, not merely close ones.
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << c.name;
  }
}

TEST(LandmarkOutputs, PresenceIsTheFourDimensionalScalar) {
  struct Case { const char* name; std::vector<TensorInfo> outs; int landmarks, presence; };
  const std::vector<Case> cases{
      {"468 points", {{"conv2d_21", {1, 1, 1, 1404}}, {"conv2d_31", {1, 1, 1, 1}}}, 0, 1},
      {"478 points",
       {{"Identity", {1, 1, 1, 1434}}, {"Identity_1", {1, 1, 1, 1}}, {"Identity_2", {1, 1}}}, 0, 1},
      {"other order",
       {{"Identity_2", {1, 1}}, {"Identity_1", {1, 1, 1, 1}}, {"Identity", {1, 1, 1, 1434}}}, 2, 1},
  };
  for (const Case& c : cases) {
    // The presence score is the 1 x 1 x 1 x 1 output, not the 1 x 1 one, wherever it stands in the
    // list; a list without it throws.
    const LandmarkOutputs o = find_landmark_outputs(c.outs);
    EXPECT_EQ(o.landmarks, c.landmarks) << c.name;
    EXPECT_EQ(o.presence, c.presence) << c.name;
  }
  EXPECT_THROW(find_landmark_outputs({{"Identity", {1, 1, 1, 1434}}, {"Identity_2", {1, 1}}}),
               std::runtime_error);
}

TEST(LandmarkerInput, OnlyWideFramesAreReduced) {
  struct Case { cv::Size frame, input; };
  // Landscape frames above 640 x 480 shrink to about 640 wide, and portrait or small ones stay as
  // they are; the last three cases show sides a hair off 16:9 landing at 639 or 359, never rounded
  // up.
  for (const Case& c : {Case{{1280, 720}, {640, 360}}, Case{{1920, 1080}, {640, 360}},
                        Case{{800, 600}, {640, 480}}, Case{{640, 480}, {640, 480}},
                        Case{{641, 481}, {640, 480}}, Case{{480, 1280}, {480, 1280}},
                        Case{{1077, 606}, {639, 360}}, Case{{1162, 654}, {639, 360}},
                        Case{{2139, 1203}, {639, 359}}})
    EXPECT_EQ(landmarker_input_size(c.frame), c.input) << c.frame;
}

TEST(LandmarkerInput, TimestampsStrictlyIncrease) {
  using namespace std::chrono_literals;
  struct Case { std::chrono::microseconds elapsed; std::chrono::milliseconds last, expected; };
  // The stamp is the elapsed time truncated to milliseconds, but at least one more than last: 41.5
  // ms after 41 gives 42, 57.5 ms gives 57, 41.9 ms after 40 gives 41, and a negative elapsed time
  // still gives last + 1.
  for (const Case& c : {Case{0us, -1ms, 0ms}, Case{41'500us, 41ms, 42ms}, Case{30'500us, 41ms, 42ms},
                        Case{57'500us, 41ms, 57ms}, Case{-5s, 41ms, 42ms},
                        Case{41'900us, 40ms, 41ms}})
    EXPECT_EQ(next_timestamp(c.elapsed, c.last), c.expected) << c.elapsed.count() << " us " << c.last.count();
}

}  // namespace
}  // namespace zandolo
