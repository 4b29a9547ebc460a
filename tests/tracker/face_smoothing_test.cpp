// The landmark smoothing: the one-euro filter and the smoother that runs one per coordinate.
#include "tracker/face_smoothing.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zandolo {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_NEAR(s.apply(face(0), 0ms, 640, 360)[0].x, 0.3, 1e-12);
  EXPECT_NEAR(s.apply(face(0), 33ms, 640, 360)[0].x, 0.3, 1e-12);
  // A one-pixel jitter on a resting face is mostly held back.
  const double jitter = s.apply(face(1.0 / 640), 66ms, 640, 360)[0].x;
  EXPECT_LT(std::abs(jitter - 0.3) * 640, 0.5);
  // A fast move is followed closely.
  const double moved = s.apply(face(0.1), 99ms, 640, 360)[0].x;
  EXPECT_GT(moved, 0.3 + 0.08);
  // A timestamp that does not advance passes the values through.
  EXPECT_NEAR(s.apply(face(0.2), 99ms, 640, 360)[0].x, 0.5, 1e-12);
  // After a reset, the next face starts afresh wherever it is.
  s.reset();
  EXPECT_NEAR(s.apply(face(-0.2), 132ms, 640, 360)[0].x, 0.1, 1e-12);
}

// The first face starts the filter whatever its timestamp, 0 included: a one-pixel jitter in
// the next frame is held back, not passed through.
TEST(LandmarkSmoother, FirstFaceStartsTheFilterAtAnyTimestamp) {
  for (const std::chrono::milliseconds t0 : {0ms, 1ms, 33ms, 5000ms}) {
    LandmarkSmoother s;
    EXPECT_NEAR(s.apply(smoother_face(0), t0, 640, 360)[0].x, 0.3, 1e-12) << t0.count();
    const double next = s.apply(smoother_face(1.0 / 640), t0 + 33ms, 640, 360)[0].x;
    EXPECT_LT(std::abs(next - 0.3) * 640, 0.5) << t0.count();
  }
}

TEST(OneEuroFilter, SmoothsByTheMeasuredFrequency) {
  // Static value with min cut-off 1 Hz at 10 Hz: alpha = 1 / (1 + 10 / (2 pi)), wherever the
  // stream starts.
  const double alpha = 1 / (1 + 10 / (2 * CV_PI));
  for (const std::chrono::microseconds t0 : {0us, 1us, 100'000us}) {
    OneEuroFilter f(30, 1.0, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(f.apply(t0, 1, 0.0), 0.0) << t0.count();
    EXPECT_NEAR(f.apply(t0 + 100ms, 1, 1.0), alpha, 1e-12) << t0.count();
  }
}

// A filter that would divide by zero, or whose cut-off falls with speed, is refused when it is
// made, naming the value; a beta of 0 (no speed term) is a filter like any other.
TEST(OneEuroFilter, RefusesFrequenciesAndCutOffsThatAreNotPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case { double frequency, min_cutoff, beta, derivate_cutoff; const char* names; };
  for (const Case& c : {Case{0, 1, 0, 1, "frequency"}, Case{-30, 1, 0, 1, "frequency"},
                        Case{nan, 1, 0, 1, "frequency"}, Case{inf, 1, 0, 1, "frequency"},
                        Case{30, 0, 0, 1, "minimum cut-off"}, Case{30, -0.05, 80, 1, "minimum cut-off"},
                        Case{30, 1, -1, 1, "beta"}, Case{30, 1, nan, 1, "beta"},
                        Case{30, 1, 0, 0, "derivative cut-off"}, Case{30, 1, 0, -1, "derivative cut-off"}}) {
    try {
      OneEuroFilter(c.frequency, c.min_cutoff, c.beta, c.derivate_cutoff);
      ADD_FAILURE() << c.names << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(OneEuroFilter(30, 0.05, 0, 1));
}

}  // namespace
}  // namespace zandolo
