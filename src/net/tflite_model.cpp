/*
 * Loads a TFLite model from its bytes into an OpenCV dnn network and runs it on the CPU. The
 * constructor reads the model, builds the net, and records the input's and outputs' names and
 * shapes. It then runs one forward pass on zeros. forward turns an NHWC float image into an NCHW
 * blob, runs the net, and puts each output back into TFLite's element order. layer_profile reports
 * the per-layer times that OpenCV recorded for the most recent forward pass.
 */
#include "net/tflite_model.h"

#include <stdexcept>

#include "net/tflite_net.h"
#include "net/tflite_reader.h"

namespace zandolo {
namespace {

// Multi-channel Mats count their channels as a last dimension, so a 2-D 4x5 CV_32FC3 reads as
// {4,5,3}, which is comparable with a TFLite NHWC shape.
std::vector<int> mat_shape(const cv::Mat& m) {
  std::vector<int> s(m.size.p, m.size.p + m.dims);
  if (m.channels() > 1) s.push_back(m.channels());
  return s;
}

// The net's value of one output in TFLite's element order and the declared shape.
cv::Mat to_tflite_order(const cv::Mat& out, const std::vector<int>& shape) {
  size_t n = 1;
  for (int d : shape) n *= d;
  if (out.total() != n || out.type() != CV_32F)
    throw std::runtime_error("the network yields " + tflite::shape_text(mat_shape(out)) +
                             " for an output declared " + tflite::shape_text(shape));
  std::vector<int> dims = shape;
  // cv::Mat needs at least two dimensions, so a shape {10} becomes {1,10}.
  if (dims.size() < 2) dims.insert(dims.begin(), 2 - dims.size(), 1);
  cv::Mat result(static_cast<int>(dims.size()), dims.data(), CV_32F);
  // When there is one channel or one spatial cell, NCHW and NHWC order the same elements
  // identically, so a plain copy suffices. For {1,2,2,3}, the net yields 3 planes of 4 values,
  // which must become 4 rows of 3.
  const bool nchw = shape.size() == 4 && shape[3] != 1 && shape[1] * shape[2] != 1;
  if (!nchw) {
    std::memcpy(result.data, out.data, n * sizeof(float));
    return result;
  }
  const int c = shape[3], hw = shape[1] * shape[2];
  for (int b = 0; b < shape[0]; ++b) {
    // Each batch item is viewed as a channels x cells matrix and transposed into cells x channels.
    cv::Mat plane(c, hw, CV_32F, const_cast<float*>(out.ptr<float>()) + static_cast<size_t>(b) * c * hw);
    cv::Mat dst(hw, c, CV_32F, result.ptr<float>() + static_cast<size_t>(b) * c * hw);
    cv::transpose(plane, dst);
  }
  return result;
}

}  // namespace

TfliteModel::TfliteModel(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  tflite::Model model = tflite::read_model({data, bytes.size()});
  tflite::BuiltNet built;
  try {
    built = tflite::build_net(model);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot build the .tflite network: " + e.err);
  }
  net_ = std::move(built.net);
  out_layers_ = std::move(built.output_layers);
  const tflite::Tensor& in = model.tensors[model.inputs[0]];
  input_ = {in.name, in.shape};
  for (size_t i = 0; i < model.outputs.size(); ++i)
    outputs_.push_back({model.tensors[model.outputs[i]].name, built.output_shapes[i]});
  net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

  // One run on zeros: OpenCV allocates and fuses its layers now, and any shape the file got
  // wrong fails here rather than on the first camera frame.
  forward(cv::Mat(static_cast<int>(input_.shape.size()), input_.shape.data(), CV_32F, cv::Scalar(0)));
}

std::vector<cv::Mat> TfliteModel::forward(const cv::Mat& input) {
  const int h = input_.shape[1], w = input_.shape[2], c = input_.shape[3];
  cv::Mat image;
  // A continuous 4-D single-channel Mat is viewed, without copying, as an h x w image with c
  // channels.
  if (input.depth() == CV_32F && input.dims == 4 && input.channels() == 1 && input.isContinuous() &&
      mat_shape(input) == input_.shape)
    image = cv::Mat(h, w, CV_32FC(c), const_cast<uchar*>(input.data));
  else if (input.dims == 2 && input.type() == CV_32FC(c) && input.rows == h && input.cols == w)
    image = input;
  else
    throw std::runtime_error("the network '" + input_.name + "' takes float input of shape " +
                             tflite::shape_text(input_.shape) + ", not " + tflite::shape_text(mat_shape(input)) +
                             (input.depth() == CV_32F ? "" : " of another type"));

  int nchw[] = {1, c, h, w};
  blob_.create(4, nchw, CV_32F);
  std::vector<cv::Mat> planes;
  // The planes point into blob_, so cv::split writes straight into NCHW layout. blob_ is reused,
  // and create reallocates only when the shape changes.
  for (int i = 0; i < c; ++i) planes.emplace_back(h, w, CV_32F, blob_.ptr<float>(0, i));
  cv::split(image, planes);

  std::vector<cv::Mat> outs;
  try {
    net_.setInput(blob_, "input");
    net_.forward(outs, out_layers_);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot run the .tflite network: " + e.err);
  }
  std::vector<cv::Mat> result;
  // outs comes back in the order of out_layers_, which pairs outs[i] with outputs_[i].
  for (size_t i = 0; i < outs.size(); ++i) result.push_back(to_tflite_order(outs[i], outputs_[i].shape));
  return result;
}

std::vector<TfliteModel::LayerTime> TfliteModel::layer_profile() {
  std::vector<double> ticks;
  net_.getPerfProfile(ticks);
  const std::vector<std::string> names = net_.getLayerNames();
  std::vector<LayerTime> layers;
  for (size_t i = 0; i < names.size(); ++i) {
    // Layers beyond the profile's length get 0 ms. Ticks are divided by the tick frequency and
    // scaled to milliseconds.
    const double ms = i < ticks.size() ? ticks[i] * 1000.0 / cv::getTickFrequency() : 0.0;
    layers.push_back({net_.getLayer(net_.getLayerId(names[i]))->type, ms});
  }
  return layers;
}

}  // namespace zandolo
