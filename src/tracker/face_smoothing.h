// The smoothing the face landmarker applies to one face's landmarks in video mode: a one-euro
// filter per coordinate, its speed measured relative to the face's size so that it behaves
// alike for near and far faces. One LandmarkSmoother per video stream; not thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

// A low-pass filter whose cut-off rises with the value's speed: steady values are held still,
// fast moves followed closely.
class OneEuroFilter {
 public:
  // `frequency` (Hz) stands until two values have measured the real one; the cut-offs (Hz) and
  // `beta` set how the cut-off rises with speed. Throws std::invalid_argument unless the
  // frequency and both cut-offs are positive and `beta` is not negative, all finite: the filter
  // divides by the first three, and a negative `beta` would drive the cut-off to zero and below.
  OneEuroFilter(double frequency, double min_cutoff, double beta, double derivate_cutoff);

  // Filters `value` seen at `time` (on the stream's own clock); `value_scale` turns a change of
  // value into a relative one. The first value, at any time, passes and starts the filter; a
  // time not after the last one returns the value unfiltered and changes nothing.
  double apply(std::chrono::microseconds time, double value_scale, double value);

 private:
  struct LowPass {
    bool primed = false;
    double raw = 0, out = 0;
    double apply(double value, double alpha);
  };
  double alpha(double cutoff) const;

  double frequency_, min_cutoff_, beta_, derivate_cutoff_;
  std::optional<std::chrono::microseconds> last_time_;
  LowPass x_, dx_;
};

class LandmarkSmoother {
 public:
  // Smooths landmarks normalised to an image of `width` x `height` pixels at `time` (the video
  // timestamp); the first set after construction or reset() passes through and starts the
  // filters.
  std::vector<cv::Point2d> apply(const std::vector<cv::Point2d>& lm, std::chrono::milliseconds time,
                                 int width, int height);
  // Forgets the face: the next set starts afresh (a frame without a face calls this).
  void reset() { x_.clear(), y_.clear(); }

 private:
  std::vector<OneEuroFilter> x_, y_;
};

}  // namespace zandolo
