// Reads a .tflite file (a FlatBuffer) into plain structs. Every offset, vector and string is
// checked against the file's bounds, so a damaged or hostile file fails with a clear text.
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zandolo::tflite {

enum class TensorType : int { Float32 = 0, Float16 = 1, Int32 = 2, UInt8 = 3, Int64 = 4, Int8 = 9 };

// TFLite's builtin operator codes, for the operations the network builder knows.
enum class Op : int {
  Add = 0, Concatenation = 2, Conv2d = 3, DepthwiseConv2d = 4, Dequantize = 6, Logistic = 14,
  MaxPool2d = 17, Relu = 19, Reshape = 22, Pad = 34, Prelu = 54,
};

enum class Padding : int { Same = 0, Valid = 1 };
enum class Activation : int { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3, Tanh = 4, SignBit = 5 };

struct Tensor {
  std::string name;
  std::vector<int> shape;              // as declared, NHWC for images
  int type = 0;                        // a TensorType value, or another TFLite type code
  std::span<const uint8_t> data;       // constant contents inside the file; empty for activations
};

// The builtin options the supported operations use, at TFLite's defaults when left out.
struct Options {
  Padding padding = Padding::Same;
  int stride_w = 0, stride_h = 0;
  int dilation_w = 1, dilation_h = 1;
  int filter_w = 0, filter_h = 0;
  int depth_multiplier = 0;
  Activation activation = Activation::None;
  int axis = 0;
  std::vector<int> new_shape;
};

struct Operator {
  int code = 0;                        // builtin operator code (see op_name)
  std::string custom_code;             // for custom operations
  std::vector<int> inputs, outputs;    // tensor indices; -1 marks an omitted optional input
  Options options;
};

struct Model {
  std::vector<Tensor> tensors;
  std::vector<Operator> operators;     // in execution order
  std::vector<int> inputs, outputs;    // tensor indices
};

// Parses the first subgraph of a .tflite file. `bytes` must outlive the result (tensor data
// points into it). Throws std::runtime_error saying what is wrong and where.
Model read_model(std::span<const uint8_t> bytes);

// "CONV_2D", "CUSTOM (name)" or "operation code N" for error texts.
std::string op_name(const Operator& op);

// "[1, 128, 128, 3]" for error texts.
std::string shape_text(const std::vector<int>& shape);

// Bytes per element of a TFLite tensor type; 0 for types without a fixed size.
size_t type_size(int type);

}  // namespace zandolo::tflite
