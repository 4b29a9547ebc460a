// The face-landmark tracker: the model bundle's two networks run on OpenCV's dnn module in
// video mode. One Tracker per camera start; all calls on one Tracker from one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "config/config.h"

namespace zandolo {

// The time now on the steady clock; injectable so tests and benches control it.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Tracker {
 public:
  // Loads the bundle at `model` (MODEL by default); video timestamps count from the time
  // `clock` gives at the end of construction (the steady clock when none is given). Throws
  // std::runtime_error with a clear text when the file is missing, damaged, or uses a network
  // operation this build cannot run.
  explicit Tracker(const fs::path& model = MODEL, Clock clock = {});
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Landmarks of the first face in `frame` (CV_8UC3, BGR), N x 2 CV_32F in frame pixels, or
  // nullopt when no face is found. Does not modify `frame`. Throws std::runtime_error for an
  // empty frame or one of another type.
  std::optional<cv::Mat> detect(const cv::Mat& frame);

  // The last video timestamp handed to the landmarker, counted from construction; -1 ms before
  // the first frame.
  std::chrono::milliseconds last_timestamp() const;
  // How often the face detector has run; it runs only while no face is tracked.
  long detector_runs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zandolo
