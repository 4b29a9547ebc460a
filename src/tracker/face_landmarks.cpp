/*
 * Runs the landmark network on one face region. The constructor reads the input size and picks the
 * landmark and presence outputs once; run then crops the region, runs the network and maps its
 * landmarks back to image coordinates.
 */
#include "tracker/face_landmarks.h"

#include "tracker/face_crop.h"

#include <cmath>
#include <numeric>
#include <stdexcept>


namespace zandolo {
namespace {

size_t element_count(const std::vector<int>& shape) {
  return std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<size_t>());
}

}  // namespace

LandmarkOutputs find_landmark_outputs(const std::vector<TensorInfo>& outputs) {
  LandmarkOutputs found;
  size_t most = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const size_t n = element_count(outputs[i].shape);
    // Only counts of three or more that divide by 3 qualify, and the largest wins; a 1-element 4-D
    // output is the presence, the last such one if there are several.
    if (n >= 3 && n % 3 == 0 && n > most) most = n, found.landmarks = static_cast<int>(i);
    if (n == 1 && outputs[i].shape.size() == 4) found.presence = static_cast<int>(i);
  }
  if (found.landmarks < 0 || found.presence < 0)
    throw std::runtime_error("The face landmark network lacks its landmark or presence output.");
  return found;
}

FaceLandmarkNet::FaceLandmarkNet(const std::string& tflite_bytes) : net_(tflite_bytes) {
  const auto& in = net_.input().shape;
  if (in.size() != 4 || in[3] != 3)
    throw std::runtime_error("The face landmark network does not take a colour image.");
  input_ = cv::Size(in[2], in[1]);
  picked_ = find_landmark_outputs(net_.outputs());
}

FaceLandmarks FaceLandmarkNet::run(const cv::Mat& rgb, const FaceRegion& r) {
  const cv::Mat crop = warp_to_input(rgb, region_to_image(r, rgb.cols, rgb.rows, input_), input_,
                                     cv::BORDER_REPLICATE, 1.0 / 255.0, 0.0);
  const std::vector<cv::Mat> outs = net_.forward(crop);

  FaceLandmarks result;
  const float logit = outs[picked_.presence].ptr<float>()[0];
  result.presence = 1.f / (1.f + std::exp(-logit));
  const cv::Mat& lm = outs[picked_.landmarks];
  const float* v = lm.ptr<float>();
  const size_t n = lm.total() / 3;
  result.points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Input pixels divided by the input size give region-relative 0..1; z is not used.
    const cv::Point2d in_region(v[3 * i] / input_.width, v[3 * i + 1] / input_.height);
    result.points.push_back(project_to_image(in_region, r));
  }
  return result;
}

}  // namespace zandolo
