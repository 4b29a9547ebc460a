#include "net/tflite_net.h"

#include "net/tflite_layers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace zandolo::tflite {
namespace {

using Shape = std::vector<int>;

// A layer to add.
struct Stage {
  std::string name, type;
  cv::dnn::LayerParams params;
};

// Layers not added yet, in case the one operation that reads their output can take their work
// in: a depthwise convolution, or the way to a residual sum (a 2 x 2 max pooling at stride 2,
// zero channels appended, or both).
struct Pending {
  std::vector<Stage> stages;  // in order
  bool depthwise = false;
  bool pooled = false;
  int unpadded_channels = 0;  // for zero channels appended to a tensor of this many
};

// What the net holds for one tensor: the layer that yields it, or its constant contents.
struct Value {
  int layer = -1;           // -1 for constants; 0 is the network input; while pending, its input
  Shape shape;              // TFLite order
  cv::Mat floats;           // float constants: 1 x N CV_32F in TFLite element order
  std::vector<int> ints;    // integer constants
  std::optional<Pending> pending;
};

// Pending layers an operation takes in as they are; all others are added before it reads them.
enum class Keep { Nothing, Residual, Depthwise };

// Output size and TFLite's padding before and after along one axis of a window operation.
struct Window {
  int out = 0, begin = 0, end = 0;
};

// 64-bit arithmetic: strides and kernel sizes come from the file and may be huge.
Window window(int64_t in, int64_t kernel, int64_t stride, int64_t dilation, Padding padding) {
  int64_t span = (kernel - 1) * dilation + 1;
  if (span > (1 << 20)) return {};  // no image network has a window this wide
  if (padding == Padding::Valid) return {static_cast<int>(in >= span ? (in - span) / stride + 1 : 0), 0, 0};
  int64_t out = (in + stride - 1) / stride;
  int64_t total = std::max<int64_t>(0, (out - 1) * stride + span - in);
  return {static_cast<int>(out), static_cast<int>(total / 2), static_cast<int>(total - total / 2)};
}

// NCHW position of each NHWC axis, and the permutations between the two orders.
constexpr int kNchwAxis[4] = {0, 2, 3, 1};
const int kToNhwc[4] = {0, 2, 3, 1};
const int kToNchw[4] = {0, 3, 1, 2};

class Builder {
 public:
  explicit Builder(const Model& m)
      : m_(m), values_(m.tensors.size()), known_(m.tensors.size()), readers_(m.tensors.size()) {
    used_names_.insert("_input");  // OpenCV's own name for the input layer
    for (const Operator& op : m.operators)
      for (int t : op.inputs)
        if (t >= 0 && t < static_cast<int>(readers_.size())) ++readers_[t];
    for (int t : m.outputs)
      if (t >= 0 && t < static_cast<int>(readers_.size())) ++readers_[t];
  }

  BuiltNet build() {
    for (size_t t = 0; t < m_.tensors.size(); ++t)
      if (!m_.tensors[t].data.empty()) load_constant(static_cast<int>(t));

    if (m_.inputs.size() != 1)
      fail("the network has " + std::to_string(m_.inputs.size()) + " inputs; one image input is supported");
    int in = m_.inputs[0];
    const Tensor& t = m_.tensors[in];
    if (t.type != static_cast<int>(TensorType::Float32) || t.shape.size() != 4 || t.shape[0] != 1 ||
        std::any_of(t.shape.begin(), t.shape.end(), [](int d) { return d <= 0; }))
      fail("the input '" + t.name + "' is not a float image of shape [1, H, W, C] but " + shape_text(t.shape));
    if (known_[in]) fail("the input '" + t.name + "' is a constant");
    count_elements(t.shape);
    out_.net.setInputsNames({"input"});
    values_[in] = {0, t.shape, {}, {}, {}};
    known_[in] = true;

    for (const Operator& op : m_.operators) {
      op_ = &op;
      build_op(op);
    }
    op_ = nullptr;

    if (m_.outputs.empty()) fail("the network has no outputs");
    for (int o : m_.outputs) {
      if (!known_[o] || values_[o].layer <= 0)
        fail("the output '" + m_.tensors[o].name + "' is not computed by any operation");
      out_.output_layers.push_back(layer_names_.at(values_[o].layer));
      out_.output_shapes.push_back(values_[o].shape);
    }
    return std::move(out_);
  }

 private:
  const Model& m_;
  BuiltNet out_;
  std::vector<Value> values_;
  std::vector<bool> known_;
  std::map<int, std::string> layer_names_;
  std::vector<int> readers_;          // per tensor: the operations (and graph outputs) that read it
  std::map<int, int> pointwise_of_;   // tensor -> the 1 x 1 convolution layer without activation that yields it
  std::set<int> separable_;           // those of them that take a depthwise convolution in
  std::set<std::string> used_names_;
  const Operator* op_ = nullptr;  // the operation being built, named in error texts
  int64_t elements_ = 0;          // in all the tensors one run computes, so far
  double work_ = 0;               // multiply-adds and comparisons of one run, so far

  [[noreturn]] void fail(const std::string& what) const {
    std::string where;
    if (op_ && !op_->outputs.empty()) where = " (" + op_name(*op_) + " writing '" + m_.tensors[op_->outputs[0]].name + "')";
    throw std::runtime_error("cannot build the .tflite network: " + what + where);
  }

  void load_constant(int t) {
    const Tensor& x = m_.tensors[t];
    Value v;
    v.shape = x.shape;
    size_t n = x.data.size() / type_size(x.type);
    switch (static_cast<TensorType>(x.type)) {
      case TensorType::Float32:
        v.floats.create(1, static_cast<int>(n), CV_32F);
        std::memcpy(v.floats.data, x.data.data(), x.data.size());
        break;
      case TensorType::Float16: {
        // Kept as float32 from the start, which folds the DEQUANTIZE that reads it.
        cv::Mat half(1, static_cast<int>(n), CV_16F);
        std::memcpy(half.data, x.data.data(), x.data.size());
        half.convertTo(v.floats, CV_32F);
        break;
      }
      case TensorType::Int32:
        v.ints.resize(n);
        std::memcpy(v.ints.data(), x.data.data(), x.data.size());
        break;
      case TensorType::Int64:
        for (size_t i = 0; i < n; ++i) {
          int64_t e;
          std::memcpy(&e, x.data.data() + 8 * i, 8);
          if (e < INT32_MIN || e > INT32_MAX) fail("the constant '" + x.name + "' holds a value out of range");
          v.ints.push_back(static_cast<int>(e));
        }
        break;
      default:
        fail("the constant '" + x.name + "' has type " + std::to_string(x.type) + ", which is not supported");
    }
    values_[t] = std::move(v);
    known_[t] = true;
  }

  int tensor_index(size_t slot) const {
    if (slot >= op_->inputs.size() || op_->inputs[slot] < 0) fail("input " + std::to_string(slot) + " is missing");
    int t = op_->inputs[slot];
    if (!known_[t]) fail("it reads '" + m_.tensors[t].name + "' before anything writes it");
    return t;
  }
  const Value& computed(size_t slot, size_t rank = 0, Keep keep = Keep::Nothing) {
    Value& v = values_[tensor_index(slot)];
    if (v.pending && keep != (v.pending->depthwise ? Keep::Depthwise : Keep::Residual)) {
      for (Stage& stage : v.pending->stages) v.layer = add(stage.name, stage.type, stage.params, {v.layer});
      v.pending.reset();
    }
    if (v.layer < 0) fail("input " + std::to_string(slot) + " is a constant, which is not supported here");
    if (rank && v.shape.size() != rank)
      fail("input " + std::to_string(slot) + " has shape " + shape_text(v.shape) + ", not rank " + std::to_string(rank));
    return v;
  }
  const Value& floats(size_t slot) const {
    const Value& v = values_[tensor_index(slot)];
    if (v.layer >= 0 || v.floats.empty()) fail("input " + std::to_string(slot) + " must be a float constant");
    return v;
  }
  const std::vector<int>& ints(size_t slot) const {
    const Value& v = values_[tensor_index(slot)];
    if (v.layer >= 0 || !v.floats.empty()) fail("input " + std::to_string(slot) + " must be an integer constant");
    return v.ints;
  }

  std::string unique_name(const std::string& base) {
    std::string name = base.empty() ? "layer" : base;
    for (int i = 2; used_names_.count(name); ++i) name = base + "#" + std::to_string(i);
    used_names_.insert(name);
    return name;
  }
  int add(const std::string& base, const std::string& type, cv::dnn::LayerParams& p, const std::vector<int>& inputs) {
    std::string name = unique_name(base);
    int id = out_.net.addLayer(name, type, p);
    for (size_t i = 0; i < inputs.size(); ++i) out_.net.connect(inputs[i], 0, id, static_cast<int>(i));
    layer_names_[id] = name;
    return id;
  }
  // The tensor the operation writes first; a file may list none.
  int out_tensor() const {
    if (op_->outputs.empty()) fail("it has no output");
    return op_->outputs[0];
  }
  std::string out_name() const { return m_.tensors[out_tensor()].name; }

  // Records that output 0 of the operation is yielded by `layer` with `shape`, after checking
  // the shape against the one the file declares.
  void produce(int layer, const Shape& shape) {
    if (op_->outputs.size() != 1) fail("it has " + std::to_string(op_->outputs.size()) + " outputs, not one");
    count_elements(shape);
    int t = op_->outputs[0];
    const Tensor& x = m_.tensors[t];
    if (known_[t]) fail("its output is written twice");
    if (!x.shape.empty() && x.shape != shape)
      fail("the output is declared " + shape_text(x.shape) + " but computes to " + shape_text(shape));
    values_[t] = {layer, shape, {}, {}, {}};
    known_[t] = true;
  }

  // One run of the face networks computes about 3 million tensor elements in 35 million
  // multiply-adds. Five and thirty times that leave room for larger networks, while a damaged
  // file can no longer take all memory or stall the start for minutes.
  static constexpr int64_t kMaxElements = int64_t{1} << 24;
  static constexpr double kMaxWork = double(int64_t{1} << 30);

  // The count saturates just past the bound, so that many large axes cannot overflow it.
  void count_elements(const Shape& shape) {
    int64_t n = 1;
    for (int d : shape) n = std::min(n * std::max(d, 0), kMaxElements + 1);
    elements_ += n;
    if (elements_ > kMaxElements) fail("a tensor of shape " + shape_text(shape) + " makes the network too large");
  }
  // `outputs` elements computed with `per_output` multiply-adds or comparisons each.
  void count_work(const Shape& outputs, double per_output) {
    double n = per_output;
    for (int d : outputs) n *= d;
    work_ += n;
    if (work_ > kMaxWork) fail("the network needs too much work per run");
  }

  int fused(int layer, Activation a) {
    cv::dnn::LayerParams p;
    switch (a) {
      case Activation::None: return layer;
      case Activation::Relu: return add(out_name() + "/relu", "ReLU", p, {layer});
      case Activation::Relu6:
        p.set("min_value", 0.f), p.set("max_value", 6.f);
        return add(out_name() + "/relu6", "ReLU6", p, {layer});
      case Activation::ReluN1To1:
        p.set("min_value", -1.f), p.set("max_value", 1.f);
        return add(out_name() + "/relu_n1_to_1", "ReLU6", p, {layer});
      case Activation::Tanh: return add(out_name() + "/tanh", "TanH", p, {layer});
      case Activation::SignBit: break;
    }
    fail("the fused activation SIGN_BIT is not supported");
  }

  void build_op(const Operator& op) {
    switch (static_cast<Op>(op.code)) {
      case Op::Conv2d: return conv(op, false);
      case Op::DepthwiseConv2d: return conv(op, true);
      case Op::MaxPool2d: return max_pool(op);
      case Op::Add: return add_op(op);
      case Op::Prelu: return prelu();
      case Op::Relu: return unary("ReLU");
      case Op::Logistic: return unary("Sigmoid");
      case Op::Pad: return pad();
      case Op::Reshape: return reshape(op);
      case Op::Concatenation: return concat(op);
      case Op::Dequantize: return dequantize();
    }
    throw std::runtime_error("cannot build the .tflite network: the operation " + op_name(op) + " is not supported");
  }

  void conv(const Operator& op, bool depthwise) {
    const Value& x = computed(0, 4, depthwise ? Keep::Nothing : Keep::Depthwise);
    const Value& w = floats(1);
    const int c = x.shape[3];
    if (w.shape.size() != 4) fail("the weights have shape " + shape_text(w.shape));
    const int kh = w.shape[1], kw = w.shape[2];
    const int out_c = depthwise ? w.shape[3] : w.shape[0];
    const int in_c = depthwise ? 1 : w.shape[3];
    if (depthwise ? (w.shape[0] != 1 || out_c % c != 0) : in_c != c)
      fail("weights " + shape_text(w.shape) + " do not fit an input of " + std::to_string(c) + " channels");
    if (op.options.stride_h < 1 || op.options.stride_w < 1 || op.options.dilation_h < 1 || op.options.dilation_w < 1 ||
        kh < 1 || kw < 1 || out_c < 1)
      fail("the strides, dilations or kernel size are not positive");
    // A stride past the input's side gives one output pixel whatever its size; the layers lay
    // strided inputs out by stride, so a huge one would cost memory in proportion.
    if (op.options.stride_h > x.shape[1] || op.options.stride_w > x.shape[2]) fail("a stride is larger than the input");

    cv::Mat bias = cv::Mat::zeros(1, out_c, CV_32F);
    if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
      const Value& b = floats(2);
      if (static_cast<int>(b.floats.total()) != out_c) fail("the bias has shape " + shape_text(b.shape));
      bias = b.floats.clone();
    }

    Window wy = window(x.shape[1], kh, op.options.stride_h, op.options.dilation_h, op.options.padding);
    Window wx = window(x.shape[2], kw, op.options.stride_w, op.options.dilation_w, op.options.padding);
    if (wy.out < 1 || wx.out < 1) fail("the kernel is larger than the input");
    const Shape shape{x.shape[0], wy.out, wx.out, out_c};
    count_work(shape, double(kh) * kw * in_c);
    const float* src = w.floats.ptr<float>();

    cv::dnn::LayerParams p;
    p.set("kernel_h", kh), p.set("kernel_w", kw);
    p.set("stride_h", op.options.stride_h), p.set("stride_w", op.options.stride_w);
    p.set("dilation_h", op.options.dilation_h), p.set("dilation_w", op.options.dilation_w);
    if (depthwise) {
      // TFLite's 1HWO weights become one row of taps per output channel.
      cv::Mat taps(out_c, kh * kw, CV_32F);
      for (int o = 0; o < out_c; ++o)
        for (int k = 0; k < kh * kw; ++k) taps.at<float>(o, k) = src[k * out_c + o];
      p.set("pad_t", wy.begin), p.set("pad_b", wy.end), p.set("pad_l", wx.begin), p.set("pad_r", wx.end);
      p.blobs = {taps, bias};
      // Left for a 1 x 1 convolution that reads it to take in.
      if (op.options.activation == Activation::None && read_once()) {
        produce(x.layer, shape);
        values_[out_tensor()].pending = Pending{{Stage{out_name(), depthwise_layer(), p}}, true, false, 0};
        return;
      }
      int id = add(out_name(), depthwise_layer(), p, {x.layer});
      return produce(fused(id, op.options.activation), shape);
    }

    // TFLite keeps weights as OHWI; our layers want OIHW.
    cv::Mat blob({out_c, in_c, kh, kw}, CV_32F);
    float* dst = blob.ptr<float>();
    for (int o = 0; o < out_c; ++o)
      for (int y = 0; y < kh; ++y)
        for (int xx = 0; xx < kw; ++xx)
          for (int i = 0; i < in_c; ++i)
            dst[((o * in_c + i) * kh + y) * kw + xx] = src[((o * kh + y) * kw + xx) * in_c + i];
    const bool whole_input =
        wy.out == 1 && wx.out == 1 && kh == x.shape[1] && kw == x.shape[2] && wy.begin + wy.end + wx.begin + wx.end == 0;
    const bool pointwise = kh == 1 && kw == 1 && op.options.stride_h == 1 && op.options.stride_w == 1 &&
                           wy.out == x.shape[1] && wx.out == x.shape[2];
    if (pointwise && !whole_input) {
      int id;
      if (x.pending) {
        // The depthwise convolution before it, one layer with it.
        cv::dnn::LayerParams q = x.pending->stages[0].params;
        q.blobs.push_back(blob.reshape(1, out_c));
        q.blobs.push_back(bias);
        id = add(out_name(), separable_layer(), q, {x.layer});
        separable_.insert(id);
      } else {
        p.blobs = {blob.reshape(1, out_c), bias};
        id = add(out_name(), pointwise_layer(), p, {x.layer});
      }
      if (op.options.activation == Activation::None) pointwise_of_[out_tensor()] = id;
      return produce(fused(id, op.options.activation), shape);
    }
    const Value& input = computed(0);  // a pending layer before it is added now
    if (whole_input)
      return dense(input, blob.reshape(1, out_c), bias, op.options.activation, shape);
    p.set("pad_t", wy.begin), p.set("pad_b", wy.end), p.set("pad_l", wx.begin), p.set("pad_r", wx.end);
    p.blobs = {blob.reshape(1, out_c), bias};
    int id = add(out_name(), convolution_layer(), p, {input.layer});
    produce(fused(id, op.options.activation), shape);
  }

  // A convolution whose kernel covers its whole input, as networks end in, is a matrix-vector
  // product; OpenCV's InnerProduct runs it several times faster than its Convolution.
  void dense(const Value& x, const cv::Mat& weights, const cv::Mat& bias, Activation a, const Shape& shape) {
    cv::dnn::LayerParams p;
    p.set("num_output", weights.rows), p.set("bias_term", true), p.set("axis", 1);
    p.blobs = {weights, bias};
    int id = fused(add(out_name() + "/dense", "InnerProduct", p, {x.layer}), a);
    const int dims[] = {shape[0], shape[3], 1, 1};
    cv::dnn::LayerParams r;
    r.set("dim", cv::dnn::DictValue::arrayInt(dims, 4));
    produce(add(out_name(), "Reshape", r, {id}), shape);
  }

  static cv::dnn::LayerParams zero_pad_params(const std::vector<int>& nchw_pads) {
    cv::dnn::LayerParams p;
    p.set("paddings", cv::dnn::DictValue::arrayInt(nchw_pads.data(), static_cast<int>(nchw_pads.size())));
    p.set("value", 0.f);
    p.set("type", "constant");
    return p;
  }

  // Whether one operation reads the operation's output, and the graph does not yield it.
  bool read_once() const {
    const int t = out_tensor();
    return readers_[t] == 1 && std::find(m_.outputs.begin(), m_.outputs.end(), t) == m_.outputs.end();
  }

  void max_pool(const Operator& op) {
    const Value& x = computed(0, 4);
    const Options& o = op.options;
    if (o.stride_h < 1 || o.stride_w < 1 || o.filter_h < 1 || o.filter_w < 1)
      fail("the strides or the window size are not positive");
    if (o.stride_h > x.shape[1] || o.stride_w > x.shape[2]) fail("a stride is larger than the input");
    Window wy = window(x.shape[1], o.filter_h, o.stride_h, 1, o.padding);
    Window wx = window(x.shape[2], o.filter_w, o.stride_w, 1, o.padding);
    if (wy.out < 1 || wx.out < 1) fail("the window is larger than the input");
    const Shape shape{x.shape[0], wy.out, wx.out, x.shape[3]};
    count_work(shape, double(o.filter_h) * o.filter_w);
    cv::dnn::LayerParams p;
    p.set("kernel_h", o.filter_h), p.set("kernel_w", o.filter_w);
    p.set("stride_h", o.stride_h), p.set("stride_w", o.stride_w);
    p.set("pad_t", wy.begin), p.set("pad_b", wy.end), p.set("pad_l", wx.begin), p.set("pad_r", wx.end);
    // The shortcut of a block that halves the image: a residual sum may take it in.
    const bool halves = o.filter_h == 2 && o.filter_w == 2 && o.stride_h == 2 && o.stride_w == 2 &&
                        x.shape[1] == 2 * wy.out && x.shape[2] == 2 * wx.out;
    if (halves && o.activation == Activation::None && read_once()) {
      produce(x.layer, shape);
      values_[out_tensor()].pending = Pending{{Stage{out_name(), max_pool_layer(), p}}, false, true, 0};
      return;
    }
    int id = add(out_name(), max_pool_layer(), p, {x.layer});
    produce(fused(id, o.activation), shape);
  }

  void add_op(const Operator& op) {
    const Value& a = computed(0, 0, Keep::Residual);
    const Value& b = computed(1, 0, Keep::Residual);
    if (a.shape != b.shape)
      fail("adding " + shape_text(a.shape) + " to " + shape_text(b.shape) + " (broadcasting) is not supported");
    // A sum with the output of a 1 x 1 convolution read nowhere else is done inside it, the
    // other term's padding channels left out, and a pooling of it done there by one that takes
    // in a depthwise convolution. OpenCV runs layers in the order they were added, so the other
    // term must come from an earlier one.
    for (int i : {0, 1}) {
      const int t = op.inputs[i];
      const auto conv = pointwise_of_.find(t);
      const Value& term = i ? a : b;
      const int other = term.layer;
      if (conv == pointwise_of_.end() || readers_[t] != 1 || other >= conv->second) continue;
      if (term.pending && term.pending->pooled && !separable_.count(conv->second)) continue;
      out_.net.connect(other, 0, conv->second, 1);
      return produce(fused(conv->second, op.options.activation), a.shape);
    }
    const int first = computed(0).layer, second = computed(1).layer;
    cv::dnn::LayerParams p;
    int id = add(out_name(), add_layer(), p, {first, second});
    produce(fused(id, op.options.activation), a.shape);
  }

  void prelu() {
    const Value& x = computed(0, 4);
    const Value& alpha = floats(1);
    const int c = x.shape[3];
    bool per_channel = !alpha.shape.empty() && alpha.shape.back() == c &&
                       std::all_of(alpha.shape.begin(), alpha.shape.end() - 1, [](int d) { return d == 1; });
    if (!per_channel && alpha.floats.total() != 1)
      fail("a slope of shape " + shape_text(alpha.shape) + " that varies other than by channel is not supported");
    cv::dnn::LayerParams p;
    p.blobs = {alpha.floats.clone()};
    produce(add(out_name(), "PReLU", p, {x.layer}), x.shape);
  }

  void unary(const std::string& type) {
    const Value& x = computed(0);
    cv::dnn::LayerParams p;
    produce(add(out_name(), type, p, {x.layer}), x.shape);
  }

  void pad() {
    const Value& x = computed(0, 0, Keep::Residual);
    const std::vector<int>& pads = ints(1);
    const size_t rank = x.shape.size();
    if (pads.size() != 2 * rank) fail("the paddings do not have two entries per axis");
    if (std::any_of(pads.begin(), pads.end(), [](int v) { return v < 0; })) fail("a padding is negative");
    Shape shape = x.shape;
    std::vector<int> order(2 * rank);
    for (size_t a = 0; a < rank; ++a) {
      int64_t size = int64_t{shape[a]} + pads[2 * a] + pads[2 * a + 1];
      if (size > INT32_MAX) fail("the paddings are too large");
      shape[a] = static_cast<int>(size);
      size_t to = rank == 4 ? kNchwAxis[a] : a;  // the net holds images as NCHW
      order[2 * to] = pads[2 * a];
      order[2 * to + 1] = pads[2 * a + 1];
    }
    // Zero channels appended to a tensor that one operation reads, as networks do before a
    // residual sum that widens, wait to see whether that sum can take the narrower tensor.
    const bool channels_only = rank == 4 && std::count(pads.begin(), pads.end(), 0) == 7 && pads[7] > 0;
    if (channels_only && read_once() && !(x.pending && x.pending->unpadded_channels)) {
      Pending pending = x.pending ? *x.pending : Pending{};
      pending.stages.push_back(Stage{out_name() + "/pad", "Padding", zero_pad_params(order)});
      pending.unpadded_channels = x.shape[3];
      produce(x.layer, shape);
      values_[out_tensor()].pending = std::move(pending);
      return;
    }
    const int input = computed(0).layer;
    cv::dnn::LayerParams p = zero_pad_params(order);
    produce(add(out_name() + "/pad", "Padding", p, {input}), shape);
  }

  int permute(int layer, const int* order, const std::string& suffix) {
    cv::dnn::LayerParams p;
    p.set("order", cv::dnn::DictValue::arrayInt(order, 4));
    return add(out_name() + suffix, "Permute", p, {layer});
  }

  void reshape(const Operator& op) {
    const Value& x = computed(0);
    Shape shape = m_.tensors[out_tensor()].shape;
    if (shape.empty()) shape = op.options.new_shape;
    if (shape.empty() && op.inputs.size() > 1) shape = ints(1);
    int64_t count = 1, have = 1;
    for (int d : x.shape) have *= d;
    int unknown = -1;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == -1 && unknown < 0) unknown = static_cast<int>(i);
      else if (shape[i] < 0) fail("the new shape " + shape_text(shape) + " is not valid");
      else count *= shape[i];
      // Checked axis by axis, so that the next product stays within 64 bits.
      if (count > INT32_MAX) fail("the new shape " + shape_text(shape) + " is not valid");
    }
    if (unknown >= 0 && count > 0 && have % count == 0) shape[unknown] = static_cast<int>(have / count), count = have;
    if (count != have) fail("cannot reshape " + shape_text(x.shape) + " to " + shape_text(shape));

    // A reshape reads and writes elements in TFLite's order, so images go through NHWC and back;
    // with one channel, or one pixel, both orders lay the data out alike.
    auto orders_differ = [](const Shape& s) { return s.size() == 4 && s[3] != 1 && s[1] * s[2] != 1; };
    int layer = x.layer;
    if (orders_differ(x.shape)) layer = permute(layer, kToNhwc, "/nhwc");
    const bool back = orders_differ(shape);
    Shape dims = shape;
    if (shape.size() == 4 && !back) dims = {shape[0], shape[3], shape[1], shape[2]};
    cv::dnn::LayerParams p;
    p.set("dim", cv::dnn::DictValue::arrayInt(dims.data(), static_cast<int>(dims.size())));
    layer = add(out_name() + (back ? "/reshape" : ""), "Reshape", p, {layer});
    if (back) layer = permute(layer, kToNchw, "");
    produce(layer, shape);
  }

  void concat(const Operator& op) {
    if (op.inputs.empty()) fail("it has no inputs");
    std::vector<int> layers;
    Shape shape = computed(0).shape;
    const int rank = static_cast<int>(shape.size());
    int axis = op.options.axis < 0 ? op.options.axis + rank : op.options.axis;
    if (axis < 0 || axis >= rank) fail("the axis " + std::to_string(op.options.axis) + " is out of range");
    shape[axis] = 0;
    for (size_t i = 0; i < op.inputs.size(); ++i) {
      const Value& v = computed(i);
      Shape a = v.shape, b = shape;
      if (a.size() != b.size()) fail("the inputs differ in rank");
      a[axis] = b[axis] = 0;
      if (a != b) fail("input " + std::to_string(i) + " has shape " + shape_text(v.shape));
      if (int64_t{shape[axis]} + v.shape[axis] > INT32_MAX) fail("the joined tensor is too large");
      shape[axis] += v.shape[axis];
      layers.push_back(v.layer);
    }
    cv::dnn::LayerParams p;
    p.set("axis", rank == 4 ? kNchwAxis[axis] : axis);
    int id = add(out_name(), "Concat", p, layers);
    produce(fused(id, op.options.activation), shape);
  }

  void dequantize() {
    // Float16 constants were widened at load, so this only passes the constant on.
    if (values_[tensor_index(0)].layer >= 0) fail("only constant inputs are supported");
    const Value& v = floats(0);
    if (op_->outputs.size() != 1) fail("it does not have one output");
    int t = op_->outputs[0];
    if (known_[t]) fail("its output is written twice");
    const Shape& declared = m_.tensors[t].shape;
    if (!declared.empty() && declared != v.shape)
      fail("the output is declared " + shape_text(declared) + " but its input is " + shape_text(v.shape));
    values_[t] = v;
    known_[t] = true;
  }
};

}  // namespace

BuiltNet build_net(const Model& model) { return Builder(model).build(); }

}  // namespace zandolo::tflite
