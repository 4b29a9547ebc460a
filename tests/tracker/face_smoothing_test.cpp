// The landmark smoothing: the one-euro filter and the smoother that runs one per coordinate.
#include "tracker/face_smoothing.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace zandolo {
namespace {

// Ten normalised landmarks of a resting face, moved across by dx.
std::vector<cv::Point2d> smoother_face(double dx) {
  std::vector<cv::Point2d> lm;
  for (int i = 0; i < 10; ++i) lm.push_back({0.3 + 0.04 * i + dx, 0.3 + 0.04 * (i % 3)});
  return lm;
}

TEST(LandmarkSmoother, HoldsStillFollowsMovesAndRestarts) {
  const auto face = smoother_face;
  LandmarkSmoother s;
  // The first set passes through.
  EXPECT_NEAR(s.apply(face(0), 0, 640, 360)[0].x, 0.3, 1e-12);
  EXPECT_NEAR(s.apply(face(0), 33, 640, 360)[0].x, 0.3, 1e-12);
  // A one-pixel jitter on a resting face is mostly held back.
  const double jitter = s.apply(face(1.0 / 640), 66, 640, 360)[0].x;
  EXPECT_LT(std::abs(jitter - 0.3) * 640, 0.5);
  // A fast move is followed closely.
  const double moved = s.apply(face(0.1), 99, 640, 360)[0].x;
  EXPECT_GT(moved, 0.3 + 0.08);
  // A timestamp that does not advance passes the values through.
  EXPECT_NEAR(s.apply(face(0.2), 99, 640, 360)[0].x, 0.5, 1e-12);
  // After a reset, the next face starts afresh wherever it is.
  s.reset();
  EXPECT_NEAR(s.apply(face(-0.2), 132, 640, 360)[0].x, 0.1, 1e-12);
}

// The first face starts the filter whatever its timestamp, 0 included: a one-pixel jitter in
// the next frame is held back, not passed through.
TEST(LandmarkSmoother, FirstFaceStartsTheFilterAtAnyTimestamp) {
  for (const std::int64_t t0 : {0, 1, 33, 5000}) {
    LandmarkSmoother s;
    EXPECT_NEAR(s.apply(smoother_face(0), t0, 640, 360)[0].x, 0.3, 1e-12) << t0;
    const double next = s.apply(smoother_face(1.0 / 640), t0 + 33, 640, 360)[0].x;
    EXPECT_LT(std::abs(next - 0.3) * 640, 0.5) << t0;
  }
}

TEST(OneEuroFilter, SmoothsByTheMeasuredFrequency) {
  // Static value with min cut-off 1 Hz at 10 Hz: alpha = 1 / (1 + 10 / (2 pi)), wherever the
  // stream starts.
  const double alpha = 1 / (1 + 10 / (2 * CV_PI));
  for (const std::int64_t t0 : {0, 1, 100'000}) {
    OneEuroFilter f(30, 1.0, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(f.apply(t0, 1, 0.0), 0.0) << t0;
    EXPECT_NEAR(f.apply(t0 + 100'000, 1, 1.0), alpha, 1e-12) << t0;
  }
}

}  // namespace
}  // namespace zandolo
