// The face landmark network run on one face region: it cuts the region out of the image,
// scaled to the network's input, and returns the landmarks (normalised to the image) with the
// face presence score. One FaceLandmarkNet per thread.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracker/face_region.h"
#include "net/tflite_model.h"

namespace zandolo {

struct FaceLandmarks {
  float presence = 0;                 // probability that the region holds a face, 0..1
  std::vector<cv::Point2d> points;    // x, y normalised to the image, in the network's order
};

// Which of a landmark network's outputs hold the landmarks (the largest one of x, y, z
// triples) and the presence logit (the one 1 x 1 x 1 x 1 output; newer bundles add a 1 x 1
// output that is something else). Throws std::runtime_error when either is missing.
struct LandmarkOutputs {
  int landmarks = -1, presence = -1;
};
LandmarkOutputs find_landmark_outputs(const std::vector<TensorInfo>& outputs);

class FaceLandmarkNet {
 public:
  // Throws std::runtime_error when the network lacks an image input, a landmark output
  // (x, y, z per point) or a 1 x 1 x 1 x 1 presence output.
  explicit FaceLandmarkNet(const std::string& tflite_bytes);

  // Runs the network on region `r` of `rgb` (CV_8UC3, RGB).
  FaceLandmarks run(const cv::Mat& rgb, const FaceRegion& r);

  cv::Size input_size() const { return input_; }

 private:
  TfliteModel net_;
  cv::Size input_;
  LandmarkOutputs picked_;
};

}  // namespace zandolo
