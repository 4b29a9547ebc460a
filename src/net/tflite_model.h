// A .tflite network run on OpenCV's dnn module: the FlatBuffer is read with bounds checks and
// its graph rebuilt layer by layer as a cv::dnn::Net. One model per thread.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace zandolo {

struct TensorInfo {
  std::string name;
  std::vector<int> shape;  // as the .tflite file declares it (NHWC for images)
};

class TfliteModel {
 public:
  // Throws std::runtime_error with a clear text for a damaged file or an unsupported operation
  // (the text names it). Runs the network once on zeros, so shapes that do not fit fail here.
  explicit TfliteModel(const std::string& bytes);

  const TensorInfo& input() const { return input_; }
  const std::vector<TensorInfo>& outputs() const { return outputs_; }

  // Runs the network on one NHWC CV_32F input (1 x H x W x C, or an H x W CV_32FC(C) image).
  // Returns one CV_32F Mat per output, in outputs() order, holding the values in the .tflite
  // element order (NHWC), reshaped to that output's declared shape (rank 1 as 1 x N).
  // Throws std::runtime_error when the input's shape or type differs from input().
  // Uses OpenCV's thread count (cv::setNumThreads).
  std::vector<cv::Mat> forward(const cv::Mat& input);

  // The layers of the built network in its order (the input aside), each with its OpenCV
  // layer type and the milliseconds the last forward() spent in it: for layer-level checks
  // in tests and benches.
  struct LayerTime {
    std::string type;
    double ms;
  };
  std::vector<LayerTime> layer_profile();

 private:
  TensorInfo input_;
  std::vector<TensorInfo> outputs_;
  std::vector<std::string> out_layers_;
  cv::dnn::Net net_;
  cv::Mat blob_;  // the NCHW input, kept between calls
};

}  // namespace zandolo
