// The short-range face detector network with its pre- and post-processing: the image
// letterboxed into the network's square input, the output decoded into the best face.
// One FaceDetector per thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracker/face_decoding.h"
#include "net/tflite_model.h"

namespace zandolo {

// The detector network with its pre- and post-processing. Throws std::runtime_error when the
// network's outputs are not those of the short-range face detector.
class FaceDetector {
 public:
  explicit FaceDetector(const std::string& tflite_bytes);

  // The best face in `rgb` (CV_8UC3, RGB), in coordinates normalised to `rgb`, or nullopt.
  // The image is letterboxed into the square input, as the network was trained.
  std::optional<Detection> detect(const cv::Mat& rgb);

 private:
  TfliteModel net_;
  int width_ = 0, height_ = 0;
  int boxes_out_ = -1, scores_out_ = -1;
  std::vector<Anchor> anchors_;
};

}  // namespace zandolo
