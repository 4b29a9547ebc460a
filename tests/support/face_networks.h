// The real networks of the model bundle the setup assembles, and what the tests feed them.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "net/tflite_model.h"
#include "test_support.h"
#include "tracker/model_bundle.h"

namespace zandolo::tflite_test {

inline std::filesystem::path bundle_path() { return test::program_dir() / "models" / "face_landmarker.task"; }

inline const ModelBundle& bundle() {
  static const ModelBundle b = read_model_bundle(bundle_path());
  return b;
}

// `image` (BGR) resized to the network's input, in RGB, scaled to [lo, hi].
inline cv::Mat network_input(const TfliteModel& m, const cv::Mat& image, float lo, float hi) {
  cv::Mat rgb, sized, f;
  cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, sized, {m.input().shape[2], m.input().shape[1]}, 0, 0, cv::INTER_AREA);
  sized.convertTo(f, CV_32FC3, (hi - lo) / 255.0, lo);
  return f;
}

inline cv::Mat photo(const std::string& name) {
  cv::Mat m = cv::imread((test::data_dir() / name).string());
  if (m.empty()) throw std::runtime_error("missing test photo " + name);
  return m;
}

// The astronaut's face, square, with some margin (read off the photo).
inline const cv::Rect kFace(150, 40, 190, 190);

}  // namespace zandolo::tflite_test
