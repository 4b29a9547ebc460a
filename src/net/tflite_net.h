// Rebuilds a parsed .tflite graph as a cv::dnn::Net, layer by layer. Tensors of rank 4 are held
// in OpenCV's NCHW order inside the net; all others keep TFLite's order. Any thread, one
// model at a time.
#pragma once

#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "net/tflite_reader.h"

namespace zandolo::tflite {

struct BuiltNet {
  cv::dnn::Net net;                       // its one input is named "input" (NCHW)
  std::vector<std::string> output_layers; // the layer that yields each graph output, in order
  std::vector<std::vector<int>> output_shapes;  // their shapes in TFLite order
};

// Throws std::runtime_error for an operation it does not support (the text names it), for
// shapes that do not fit together, and for constants of the wrong kind.
BuiltNet build_net(const Model& model);

}  // namespace zandolo::tflite
