/*
 * Tracks one face frame by frame. Each frame is shrunk to the landmarker's input size and
 * converted to RGB. The detector runs only while no face region is held; the landmark network then
 * reads that region. A confident result supplies the next frame's region and is smoothed against a
 * per-frame timestamp. A weak result or no detection clears the region and the smoother, so the
 * next frame starts again from detection.
 */
#include "tracker/tracker.h"

#include <chrono>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "platform/path_text.h"
#include "tracker/face_detector.h"
#include "tracker/face_input.h"
#include "tracker/face_landmarks.h"
#include "tracker/face_smoothing.h"
#include "tracker/model_bundle.h"

namespace zandolo {
namespace {

// The landmarker's face presence confidence.
constexpr float MIN_PRESENCE = 0.5f;

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

struct Tracker::Impl {
  FaceDetector detector;
  FaceLandmarkNet landmarks;
  LandmarkSmoother smoother;
  std::optional<FaceRegion> region;  // where the face is expected in the next frame
  Clock clock;
  std::chrono::steady_clock::time_point t0;
  std::chrono::milliseconds last_ts{-1};
  long detector_runs = 0;

  Impl(const ModelBundle& b, Clock c)
      : detector(b.face_detector), landmarks(b.face_landmarks), clock(std::move(c)) {}
};

Tracker::Tracker(const fs::path& model, Clock clock) {
  // Read outside the try, so the bundle's own error, which names the file, passes through
  // unwrapped; only network set-up failures get the "cannot be used" wrapper.
  const ModelBundle bundle = read_model_bundle(model);
  try {
    impl_ = std::make_unique<Impl>(bundle, clock ? std::move(clock) : Clock(steady_now));
  } catch (const std::exception& e) {
    throw std::runtime_error("The face tracking model " + utf8(model) +
                             " cannot be used: " + e.what());
  }
  impl_->t0 = impl_->clock();
}

Tracker::~Tracker() = default;

std::optional<cv::Mat> Tracker::detect(const cv::Mat& frame) {
  if (frame.empty() || frame.type() != CV_8UC3)
    throw std::runtime_error("The camera frame is not an 8-bit colour picture.");
  Impl& m = *impl_;
  const int w = frame.cols, h = frame.rows;
  const cv::Size size = landmarker_input_size(frame.size());
  cv::Mat rgb;
  // Shrinking before the colour conversion lets cvtColor work on the smaller picture.
  if (size != frame.size()) {
    cv::Mat reduced;
    cv::resize(frame, reduced, size, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(reduced, rgb, cv::COLOR_BGR2RGB);
  } else {
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
  }
  const std::chrono::milliseconds ts = next_timestamp(m.clock() - m.t0, m.last_ts);
  m.last_ts = ts;

  if (!m.region) {
    ++m.detector_runs;
    if (auto d = m.detector.detect(rgb)) m.region = region_from_detection(*d, rgb.cols, rgb.rows);
  }
  // Resetting the smoother here keeps an old face's history from blending into the next face
  // found.
  if (!m.region) {
    m.smoother.reset();
    return std::nullopt;
  }
  const FaceLandmarks found = m.landmarks.run(rgb, *m.region);
  if (!(found.presence >= MIN_PRESENCE)) {  // a NaN score is no face either
    m.region.reset();
    m.smoother.reset();
    return std::nullopt;
  }
  // The region is in the reduced picture's pixels, the same space the next frame is run in.
  m.region = region_from_landmarks(found.points, rgb.cols, rgb.rows);
  const auto points = m.smoother.apply(found.points, ts, rgb.cols, rgb.rows);

  // Points are scaled by the original frame's size, not the reduced one, so a point at x 0.5 on a
  // 1280-wide frame becomes 640.
  cv::Mat out(static_cast<int>(points.size()), 2, CV_32F);
  for (int i = 0; i < out.rows; ++i) {
    out.at<float>(i, 0) = static_cast<float>(points[i].x * w);
    out.at<float>(i, 1) = static_cast<float>(points[i].y * h);
  }
  return out;
}

std::chrono::milliseconds Tracker::last_timestamp() const { return impl_->last_ts; }

long Tracker::detector_runs() const { return impl_->detector_runs; }

}  // namespace zandolo
