/*
 * Wraps the detector network: the constructor reads the input size, builds matching anchors and
 * finds the box and score outputs by their element counts; detect letterboxes the image into the
 * input, runs the network, decodes and merges detections, and maps the best one back to image
 * coordinates.
 */
#include "tracker/face_detector.h"

#include "tracker/face_crop.h"

#include <numeric>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace zandolo {
namespace {

// MediaPipe's face landmarker: detection confidence 0.5; its detector's suppression overlap.
constexpr float MIN_DETECTION_SCORE = 0.5f;
constexpr float SUPPRESSION_IOU = 0.5f;

int element_count(const TensorInfo& t) {
  // Product of the dimensions; an empty shape gives 1.
  return std::accumulate(t.shape.begin(), t.shape.end(), 1, std::multiplies<int>());
}

}  // namespace

FaceDetector::FaceDetector(const std::string& tflite_bytes) : net_(tflite_bytes) {
  const auto& in = net_.input().shape;
  if (in.size() != 4 || in[3] != 3)
    throw std::runtime_error("The face detector network does not take a colour image.");
  height_ = in[1];
  width_ = in[2];
  anchors_ = face_anchors(width_, height_);
  const int n = static_cast<int>(anchors_.size());
  const auto& outs = net_.outputs();
  for (size_t i = 0; i < outs.size(); ++i) {
    const int count = element_count(outs[i]);
    // For 896 anchors the boxes output holds 14336 values; if several outputs match, the last one
    // is used.
    if (count == n * DETECTION_COORDS && outs[i].shape.back() == DETECTION_COORDS)
      boxes_out_ = static_cast<int>(i);
    if (count == n && outs[i].shape.back() == 1) scores_out_ = static_cast<int>(i);
  }
  if (boxes_out_ < 0 || scores_out_ < 0)
    throw std::runtime_error("The face detector network's outputs do not match its " +
                             std::to_string(n) + " anchors.");
}

std::optional<Detection> FaceDetector::detect(const cv::Mat& rgb) {
  // The whole image, widened to the input's aspect ratio and centred, black around it.
  const double iw = rgb.cols, ih = rgb.rows;
  const double aspect = static_cast<double>(height_) / width_;
  // Example: a 640 x 480 image going into a 128 x 128 input is wider than the input's aspect, so
  // the region is 640 x 640 with y0 -80 and scale 0.2, and image row 0 lands on input row 16.
  const double rw = ih / iw > aspect ? ih / aspect : iw;
  const double rh = ih / iw > aspect ? ih : iw * aspect;
  const double x0 = (iw - rw) / 2, y0 = (ih - rh) / 2;
  const double kx = width_ / rw, ky = height_ / rh;
  const cv::Matx23d to_input(kx, 0, -x0 * kx, 0, ky, -y0 * ky);
  cv::Matx23d from_input;
  cv::invertAffineTransform(to_input, from_input);  // as warpAffine itself would
  const cv::Mat input = warp_to_input(rgb, from_input, cv::Size(width_, height_), cv::BORDER_CONSTANT,
                                      1.0 / 127.5, -1.0);
  const std::vector<cv::Mat> outs = net_.forward(input);
  auto found = decode_detections(outs[boxes_out_].ptr<float>(), outs[scores_out_].ptr<float>(),
                                 anchors_, width_, height_, MIN_DETECTION_SCORE);
  found = weighted_nms(std::move(found), SUPPRESSION_IOU);
  if (found.empty()) return std::nullopt;

  // The front is the highest-scoring merged detection.
  Detection d = found.front();
  auto to_image = [&](cv::Point2f p) {
    // Undoes the letterbox: input y 0.5 gives -80 + 320 = 240 pixels, which is 0.5 of a 480-row
    // image.
    return cv::Point2f(static_cast<float>((x0 + p.x * rw) / iw),
                       static_cast<float>((y0 + p.y * rh) / ih));
  };
  const cv::Point2f tl = to_image(d.box.tl()), br = to_image(d.box.br());
  d.box = cv::Rect2f(tl, br);
  for (auto& k : d.keypoints) k = to_image(k);
  return d;
}

}  // namespace zandolo
