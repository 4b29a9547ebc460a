#include "tracker/face_smoothing.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace zandolo {
namespace {

// MediaPipe's face landmarker settings: nearly still when the face rests (alpha about 0.01),
// nearly unfiltered when it moves fast (about 0.94).
constexpr double FREQUENCY = 30;
constexpr double MIN_CUTOFF = 0.05;
constexpr double BETA = 80;
constexpr double DERIVATE_CUTOFF = 1;
constexpr double MIN_OBJECT_SCALE = 1e-6;

// Throws std::invalid_argument naming the setting unless `v` is finite and above 0 (or 0 itself
// when `zero_allowed`).
void check(const char* name, double v, bool zero_allowed) {
  if (std::isfinite(v) && (v > 0 || (zero_allowed && v == 0))) return;
  std::ostringstream text;
  text << "The one-euro filter's " << name << " must be " << (zero_allowed ? "0 or more" : "more than 0")
       << ", not " << v << ".";
  throw std::invalid_argument(text.str());
}

}  // namespace

OneEuroFilter::OneEuroFilter(double frequency, double min_cutoff, double beta,
                             double derivate_cutoff)
    : frequency_(frequency), min_cutoff_(min_cutoff), beta_(beta),
      derivate_cutoff_(derivate_cutoff) {
  check("frequency", frequency, false);
  check("minimum cut-off", min_cutoff, false);
  check("beta", beta, true);
  check("derivative cut-off", derivate_cutoff, false);
}

double OneEuroFilter::LowPass::apply(double value, double alpha) {
  out = primed ? alpha * value + (1 - alpha) * out : value;
  raw = value;
  primed = true;
  return out;
}

double OneEuroFilter::alpha(double cutoff) const {
  const double te = 1.0 / frequency_;
  const double tau = 1.0 / (2 * CV_PI * cutoff);
  return 1.0 / (1.0 + tau / te);
}

double OneEuroFilter::apply(std::chrono::microseconds time, double value_scale, double value) {
  if (last_time_ && *last_time_ >= time) return value;
  // The first sample has no interval to measure: the nominal frequency stands until the next.
  if (last_time_) frequency_ = 1 / std::chrono::duration<double>(time - *last_time_).count();
  last_time_ = time;
  const double speed = x_.primed ? (value - x_.raw) * value_scale * frequency_ : 0.0;
  const double smooth_speed = dx_.apply(speed, alpha(derivate_cutoff_));
  return x_.apply(value, alpha(min_cutoff_ + beta_ * std::fabs(smooth_speed)));
}

std::vector<cv::Point2d> LandmarkSmoother::apply(const std::vector<cv::Point2d>& lm,
                                                 std::chrono::milliseconds time, int width,
                                                 int height) {
  if (lm.empty()) return lm;
  if (x_.size() != lm.size()) {
    x_.assign(lm.size(), OneEuroFilter(FREQUENCY, MIN_CUTOFF, BETA, DERIVATE_CUTOFF));
    y_ = x_;
  }
  // Filtered in pixels, speeds relative to the mean side of the landmarks' bounding box.
  double x0 = lm[0].x, x1 = x0, y0 = lm[0].y, y1 = y0;
  for (const auto& p : lm) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const double scale = ((x1 - x0) * width + (y1 - y0) * height) / 2;
  if (scale < MIN_OBJECT_SCALE) return lm;
  std::vector<cv::Point2d> out(lm.size());
  for (size_t i = 0; i < lm.size(); ++i) {
    out[i].x = x_[i].apply(time, 1 / scale, lm[i].x * width) / width;
    out[i].y = y_[i].apply(time, 1 / scale, lm[i].y * height) / height;
  }
  return out;
}

}  // namespace zandolo
