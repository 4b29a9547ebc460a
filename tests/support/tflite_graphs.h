// Hand-made .tflite graphs for the network engine's tests: a tiny FlatBuffer writer, a graph
// put together operation by operation, and the graphs the tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "net/tflite_reader.h"

namespace zandolo::tflite_test {

using Shape = std::vector<int>;
using tflite::Op;

// `n` values drawn uniformly from [lo, hi).
inline std::vector<float> random_floats(size_t n, std::mt19937& rng, float lo = -1, float hi = 1) {
  // Each call advances `rng`, so the values a graph gets depend on the order its weights are
  // drawn.
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Elements in a tensor of shape `s`.
inline size_t count(const Shape& s) {
  // An empty shape counts 1 element, a scalar; a 0 in any dimension gives 0.
  size_t n = 1;
  for (int d : s) n *= d;
  return n;
}

// Writing: FlatBuffers are built back to front, children first, so every offset points forward.

class FlatWriter {
 public:
  using Ref = uint32_t;  // an object's distance from the end of the buffer
  // `slot` is the field's number in the table's vtable; a field with no bytes is a reference to an
  // object already written, turned into a forward offset by table().
  struct Field {
    int slot;
    std::string bytes;  // a scalar's bytes; empty for a reference
    Ref ref = 0;
  };
  template <typename T>
  static Field scalar(int slot, T v) {
    std::string b(sizeof(T), '\0');
    std::memcpy(b.data(), &v, sizeof(T));
    return {slot, b, 0};
  }
  static Field ref(int slot, Ref r) { return {slot, "", r}; }

  // Prepends a 32-bit count, then returns the new size, the distance from the end to that count:
  // three int32s into an empty writer make 16 bytes and Ref 16.
  Ref vector(const std::string& elements, size_t count) {
    prepend(u32(static_cast<uint32_t>(count)) + elements);
    return size();
  }
  // The terminating zero is written but not counted: "abc" is stored as count 3 and 4 bytes.
  Ref string(const std::string& s) { return vector(s + '\0', s.size()); }
  Ref ints(const Shape& v) {
    std::string b(v.size() * 4, '\0');
    // memcpy is skipped for an empty shape, whose data() may be null; the vector then holds only
    // its count.
    if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
    return vector(b, v.size());
  }
  Ref refs(const std::vector<Ref>& v) {
    // `start` is where the count lands, measured from the end. Element i lies 4 + 4i bytes past it
    // and stores the forward distance to its target: with size 100 and targets at 40 and 20, start
    // is 112 and the elements hold 68 and 84.
    Ref start = size() + 4 + 4 * static_cast<Ref>(v.size());
    std::string b = u32(static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) b += u32(start - 4 - 4 * static_cast<Ref>(i) - v[i]);
    prepend(b);
    return start;
  }
  Ref table(const std::vector<Field>& fields) {
    // The first 4 bytes are kept for the signed offset to the vtable, filled in once the vtable is
    // in place.
    std::string body(4, '\0');
    std::vector<uint16_t> offsets;
    std::vector<std::pair<size_t, Ref>> links;
    for (const Field& f : fields) {
      // Slots may come in any order and with gaps; a slot no field names keeps offset 0 in the
      // vtable, which readers take as absent, so its default applies.
      if (f.slot >= static_cast<int>(offsets.size())) offsets.resize(f.slot + 1, 0);
      offsets[f.slot] = static_cast<uint16_t>(body.size());
      if (f.bytes.empty()) links.push_back({body.size(), f.ref});
      body += f.bytes.empty() ? u32(0) : f.bytes;
    }
    // Where the body will start once prepended; each reference becomes the distance from its own
    // place (table - at) forward to its target.
    Ref table = size() + static_cast<Ref>(body.size());
    for (auto [at, target] : links) {
      uint32_t v = table - static_cast<Ref>(at) - target;
      std::memcpy(&body[at], &v, 4);
    }
    prepend(body);
    // The vtable holds its own size (4 plus 2 per slot), the body size, then one offset per slot:
    // a single int8 field in slot 1 gives 8, 5, 0, 4.
    std::string vtable = u16(static_cast<uint16_t>(4 + 2 * offsets.size())) + u16(static_cast<uint16_t>(body.size()));
    for (uint16_t o : offsets) vtable += u16(o);
    prepend(vtable);
    // The vtable sits just before the body, so the body's first 4 bytes, now at
    // tail_[vtable.size()], get vtable.size(): the table's position minus that value finds the
    // vtable.
    int32_t back = static_cast<int32_t>(vtable.size());
    std::memcpy(&tail_[vtable.size()], &back, 4);
    return table;
  }
  // The file opens with the root's offset from byte 0, counting the 8 bytes of that offset and the
  // "TFL3" identifier put in front of everything written.
  std::string finish(Ref root) { return u32(size() + 8 - root) + "TFL3" + tail_; }

 private:
  std::string tail_;
  Ref size() const { return static_cast<Ref>(tail_.size()); }
  // Every write goes in front of what is there, which is why a Ref measured from the end stays
  // valid as the buffer grows.
  void prepend(const std::string& s) { tail_.insert(0, s); }
  static std::string u32(uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
  static std::string u16(uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }
};

// Options table type codes and fields as TFLite numbers them.
enum : int { kConvOptions = 1, kDepthwiseOptions = 2, kPoolOptions = 5, kConcatOptions = 10, kAddOptions = 11 };
enum : int8_t { kSame = 0, kValid = 1 };

// A one-subgraph .tflite file being put together.
struct Graph {
  // `type` is the TFLite tensor type as the helpers below use it: 0 float32, 1 float16, 2 int32;
  // empty `data` means no constant buffer.
  struct T {
    std::string name;
    Shape shape;
    int type = 0;
    std::string data;
  };
  // `code` is the builtin operator number, `options_type` the options union type, 0 when the
  // operation has no options table.
  struct O {
    int code;
    std::vector<int> in, out;
    int options_type;
    std::vector<FlatWriter::Field> options;
    std::string custom;
  };
  std::vector<T> tensors;
  std::vector<O> ops;
  std::vector<int> inputs, outputs;

  int tensor(const std::string& name, Shape shape, int type = 0, std::string data = {}) {
    tensors.push_back({name, std::move(shape), type, std::move(data)});
    return static_cast<int>(tensors.size()) - 1;
  }
  int input(Shape shape) {
    inputs.push_back(tensor("input", std::move(shape)));
    return inputs.back();
  }
  int floats(const std::string& name, Shape shape, const std::vector<float>& v) {
    return tensor(name, std::move(shape), 0, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
  }
  // Float16 weights behind a DEQUANTIZE, as converted networks store them.
  int halves(const std::string& name, Shape shape, const std::vector<float>& v) {
    cv::Mat half;
    cv::Mat(v).convertTo(half, CV_16F);
    // The stored tensor is float16 (type 1) under the name with /f16; the DEQUANTIZE's float
    // output takes `name` and is what the caller wires in.
    int h = tensor(name + "/f16", shape, 1, std::string(reinterpret_cast<char*>(half.data), v.size() * 2));
    return op(static_cast<int>(Op::Dequantize), {h}, name, shape);
  }
  int int32s(const std::string& name, Shape shape, const std::vector<int>& v) {
    return tensor(name, std::move(shape), 2, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
  }
  int op(int code, std::vector<int> in, const std::string& out, Shape out_shape, int options_type = 0,
         std::vector<FlatWriter::Field> options = {}, std::string custom = {}) {
    // Each operation gets one new output tensor with no data; its index is returned so the next
    // operation can read it.
    int t = tensor(out, std::move(out_shape));
    ops.push_back({code, std::move(in), {t}, options_type, std::move(options), std::move(custom)});
    return t;
  }
  int output(int t) {
    outputs.push_back(t);
    return t;
  }

  std::string bytes() const {
    FlatWriter w;
    // Buffer 0 is an empty table that every tensor without data shares.
    std::vector<FlatWriter::Ref> buffers{w.table({})}, tensor_refs, op_refs, code_refs;
    std::vector<std::pair<int, std::string>> codes;
    for (const T& t : tensors) {
      uint32_t buffer = 0;
      if (!t.data.empty()) {
        // A tensor with data gets a buffer of its own, holding its bytes as a byte vector, and
        // records that buffer's index.
        buffers.push_back(w.table({FlatWriter::ref(0, w.vector(t.data, t.data.size()))}));
        buffer = static_cast<uint32_t>(buffers.size()) - 1;
      }
      // Tensor slots: 0 shape, 1 type, 2 buffer, 3 name.
      tensor_refs.push_back(w.table({FlatWriter::ref(0, w.ints(t.shape)), FlatWriter::scalar<int8_t>(1, t.type),
                                     FlatWriter::scalar<uint32_t>(2, buffer), FlatWriter::ref(3, w.string(t.name))}));
    }
    for (const O& o : ops) {
      // Identical (code, custom) pairs share one operator code, in order of first use; for a new
      // pair `code` is end(), so `index` equals the size before the push, the new entry's index.
      auto code = std::find(codes.begin(), codes.end(), std::pair{o.code, o.custom});
      uint32_t index = static_cast<uint32_t>(code - codes.begin());
      if (code == codes.end()) codes.push_back({o.code, o.custom});
      std::vector<FlatWriter::Field> f{FlatWriter::scalar<uint32_t>(0, index), FlatWriter::ref(1, w.ints(o.in)),
                                       FlatWriter::ref(2, w.ints(o.out))};
      // Slots 3 and 4, options type and options table, are written only for operations that have
      // options.
      if (o.options_type) {
        f.push_back(FlatWriter::scalar<uint8_t>(3, static_cast<uint8_t>(o.options_type)));
        f.push_back(FlatWriter::ref(4, w.table(o.options)));
      }
      op_refs.push_back(w.table(f));
    }
    for (const auto& [code, custom] : codes) {
      // Slot 0 keeps the 8-bit code, capped at 127 for larger codes, and slot 3 the full 32-bit
      // code; a custom name goes in slot 1.
      std::vector<FlatWriter::Field> f{FlatWriter::scalar<int8_t>(0, static_cast<int8_t>(std::min(code, 127))),
                                       FlatWriter::scalar<int32_t>(3, code)};
      if (!custom.empty()) f.push_back(FlatWriter::ref(1, w.string(custom)));
      code_refs.push_back(w.table(f));
    }
    // Children before parents: tensors, operators and codes are all written before the subgraph,
    // and the subgraph before the model.
    FlatWriter::Ref subgraph = w.table({FlatWriter::ref(0, w.refs(tensor_refs)), FlatWriter::ref(1, w.ints(inputs)),
                                        FlatWriter::ref(2, w.ints(outputs)), FlatWriter::ref(3, w.refs(op_refs))});
    // Model slots: 0 schema version 3, 1 operator codes, 2 subgraphs, 4 buffers; slot 3 is left
    // out.
    FlatWriter::Ref root = w.table({FlatWriter::scalar<uint32_t>(0, 3), FlatWriter::ref(1, w.refs(code_refs)),
                                    FlatWriter::ref(2, w.refs({subgraph})), FlatWriter::ref(4, w.refs(buffers))});
    return w.finish(root);
  }
};

// Single operations and small chains.

inline std::vector<FlatWriter::Field> conv_options(int8_t pad, int stride, int8_t act = 0, int dilation = 1) {
  // Slot 0 is padding, 1 and 2 the width and height strides, both `stride`, and 3 the fused
  // activation.
  std::vector<FlatWriter::Field> f{FlatWriter::scalar<int8_t>(0, pad), FlatWriter::scalar<int32_t>(1, stride),
                                   FlatWriter::scalar<int32_t>(2, stride), FlatWriter::scalar<int8_t>(3, act)};
  if (dilation != 1) {  // left out at its default, as converters do
    f.push_back(FlatWriter::scalar<int32_t>(4, dilation));
    f.push_back(FlatWriter::scalar<int32_t>(5, dilation));
  }
  return f;
}

struct ConvCase {
  Shape in;
  int out_c, k, stride;
  int8_t pad;
  Shape out;
  int8_t act = 0;
  int dilation = 1;
  bool half = false;
};

inline Graph conv_graph(const ConvCase& c, std::mt19937& rng) {
  Graph g;
  int x = g.input(c.in);
  // Weights are [out_c, k, k, input channels]; `half` stores them as float16 behind a DEQUANTIZE
  // while the bias stays float32.
  Shape ws{c.out_c, c.k, c.k, c.in[3]};
  auto wv = random_floats(count(ws), rng);
  int w = c.half ? g.halves("w", ws, wv) : g.floats("w", ws, wv);
  int b = g.floats("b", {c.out_c}, random_floats(c.out_c, rng));
  g.output(g.op(int(Op::Conv2d), {x, w, b}, "y", c.out, kConvOptions, conv_options(c.pad, c.stride, c.act, c.dilation)));
  return g;
}

struct DepthwiseCase {
  Shape in;
  int mult, k, stride;
  int8_t pad;
  Shape out;
  int dilation = 1;
};

inline Graph depthwise_graph(const DepthwiseCase& c, std::mt19937& rng) {
  Graph g;
  int x = g.input(c.in);
  // Output channels are input channels times the multiplier: 3 channels with mult 2 give 6 outputs
  // and a 1 x k x k x 6 weight tensor.
  int oc = c.in[3] * c.mult;
  int w = g.floats("w", {1, c.k, c.k, oc}, random_floats(c.k * c.k * oc, rng));
  int b = g.floats("b", {oc}, random_floats(oc, rng));
  std::vector<FlatWriter::Field> options{FlatWriter::scalar<int8_t>(0, c.pad), FlatWriter::scalar<int32_t>(1, c.stride),
                                         FlatWriter::scalar<int32_t>(2, c.stride), FlatWriter::scalar<int32_t>(3, c.mult)};
  // Dilation goes in slots 5 and 6, past the activation in slot 4, which is left out here.
  if (c.dilation != 1) {
    options.push_back(FlatWriter::scalar<int32_t>(5, c.dilation));
    options.push_back(FlatWriter::scalar<int32_t>(6, c.dilation));
  }
  g.output(g.op(int(Op::DepthwiseConv2d), {x, w, b}, "y", c.out, kDepthwiseOptions, options));
  return g;
}

inline Graph pool_graph(Shape in, int k, int stride, int8_t pad, Shape out) {
  Graph g;
  int x = g.input(in);
  // Slots 3 and 4 are the filter width and height, both `k`; no activation is set.
  g.output(g.op(int(Op::MaxPool2d), {x}, "y", out, kPoolOptions,
                {FlatWriter::scalar<int8_t>(0, pad), FlatWriter::scalar<int32_t>(1, stride),
                 FlatWriter::scalar<int32_t>(2, stride), FlatWriter::scalar<int32_t>(3, k),
                 FlatWriter::scalar<int32_t>(4, k)}));
  return g;
}

inline Graph pad_graph(Shape in, std::vector<int> pads, Shape out) {
  Graph g;
  int x = g.input(in);
  // `pads` must hold 8 values, a before and an after count for each of the 4 dimensions.
  int p = g.int32s("paddings", {4, 2}, pads);
  g.output(g.op(int(Op::Pad), {x, p}, "y", out));
  return g;
}

inline Graph reshape_graph(Shape in, Shape out) {
  Graph g;
  int x = g.input(in);
  // No options and no shape tensor: the target shape is only that of the output tensor.
  g.output(g.op(int(Op::Reshape), {x}, "y", out));
  return g;
}

// Residual sums after 1 x 1 convolutions: one the convolution can take in (its output read only
// by the sum, the other term computed before it), one whose other term is computed after it,
// and one whose convolution output is also read elsewhere.
inline Graph residual_graph(std::mt19937& rng) {
  Graph g;
  const Shape s{1, 9, 7, 6};
  int x = g.input(s);
  auto conv = [&](const std::string& name) {
    int w = g.floats(name + "_w", {6, 1, 1, 6}, random_floats(36, rng));
    int b = g.floats(name + "_b", {6}, random_floats(6, rng));
    return g.op(int(Op::Conv2d), {x, w, b}, name, s, kConvOptions, conv_options(kSame, 1));
  };
  // Slot 0 of the ADD options is its fused activation; 1 asks for ReLU.
  const auto relu_options = std::vector<FlatWriter::Field>{FlatWriter::scalar<int8_t>(0, 1)};
  int taken_in = conv("c1");
  g.output(g.op(int(Op::Add), {x, taken_in}, "sum1", s, kAddOptions, relu_options));
  int later = conv("c2");
  int r = g.op(int(Op::Relu), {x}, "r", s);
  g.output(g.op(int(Op::Add), {later, r}, "sum2", s));
  int shared = conv("c3");
  g.output(shared);
  g.output(g.op(int(Op::Add), {shared, x}, "sum3", s, kAddOptions, relu_options));
  return g;
}

// Residual sums that widen: the narrower term padded with zero channels. One the convolution can
// take in unpadded, one padding read by a ReLU instead, and one sum that cannot be taken in.
inline Graph padded_residual_graph(std::mt19937& rng) {
  Graph g;
  const Shape narrow{1, 9, 7, 4}, wide{1, 9, 7, 6};
  int x = g.input(narrow);
  auto conv = [&](const std::string& name) {
    int w = g.floats(name + "_w", {6, 1, 1, 4}, random_floats(24, rng));
    int b = g.floats(name + "_b", {6}, random_floats(6, rng));
    return g.op(int(Op::Conv2d), {x, w, b}, name, wide, kConvOptions, conv_options(kSame, 1));
  };
  auto pad = [&](int t, const std::string& name) {
    // Pads only the last dimension, adding 2 zero channels after the 4 real ones to make 6.
    int p = g.int32s(name + "_paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 2});
    return g.op(int(Op::Pad), {t, p}, name, wide);
  };
  const auto relu_options = std::vector<FlatWriter::Field>{FlatWriter::scalar<int8_t>(0, 1)};
  g.output(g.op(int(Op::Add), {conv("c1"), pad(x, "p1")}, "sum1", wide, kAddOptions, relu_options));
  g.output(g.op(int(Op::Relu), {pad(x, "p2")}, "r", wide));
  int shared = conv("c2");
  g.output(shared);
  int s = g.op(int(Op::Logistic), {x}, "s", narrow);
  g.output(g.op(int(Op::Add), {pad(s, "p3"), shared}, "sum2", wide));
  return g;
}

// Depthwise convolutions followed by 1 x 1 ones, as the networks' blocks are. Taken in as one
// layer: one at stride 1 with a widening residual sum, over enough rows and channels to be cut
// into bands of rows, and one 5 x 5 at stride 2 with a channel multiplier. Left as two layers:
// one whose output is read twice, and one with an activation of its own.
inline Graph separable_graph(std::mt19937& rng) {
  Graph g;
  const Shape s{1, 64, 48, 16};
  int x = g.input(s);
  // The weights and bias take their size from out[3], not from `mult`, which is only written into
  // the options.
  auto depthwise = [&](const std::string& name, int in, Shape out, int k, int stride, int mult, int8_t act = 0) {
    const int oc = out[3];
    int w = g.floats(name + "_w", {1, k, k, oc}, random_floats(k * k * oc, rng));
    int b = g.floats(name + "_b", {oc}, random_floats(oc, rng));
    return g.op(int(Op::DepthwiseConv2d), {in, w, b}, name, out, kDepthwiseOptions,
                {FlatWriter::scalar<int8_t>(0, kSame), FlatWriter::scalar<int32_t>(1, stride),
                 FlatWriter::scalar<int32_t>(2, stride), FlatWriter::scalar<int32_t>(3, mult),
                 FlatWriter::scalar<int8_t>(4, act)});
  };
  auto pointwise = [&](const std::string& name, int in, Shape out, int in_c) {
    const int oc = out[3];
    int w = g.floats(name + "_w", {oc, 1, 1, in_c}, random_floats(oc * in_c, rng));
    int b = g.floats(name + "_b", {oc}, random_floats(oc, rng));
    return g.op(int(Op::Conv2d), {in, w, b}, name, out, kConvOptions, conv_options(kSame, 1));
  };
  const Shape wide{1, 64, 48, 20};
  int d1 = depthwise("d1", x, s, 3, 1, 1);
  // d1 feeds c1, which widens 16 channels to 20 to match the input padded with 4 zero channels;
  // the sum carries a ReLU.
  int p = g.op(int(Op::Pad), {x, g.int32s("paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 4})}, "p", wide);
  g.output(g.op(int(Op::Add), {pointwise("c1", d1, wide, 16), p}, "sum", wide, kAddOptions,
                {FlatWriter::scalar<int8_t>(0, 1)}));
  const Shape half{1, 32, 24, 32};
  // A 5 x 5 depthwise at stride 2 with multiplier 2 turns 64 x 48 x 16 into 32 x 24 x 32 with 800
  // weights, then c2 takes the 32 channels down to 8.
  g.output(pointwise("c2", depthwise("d2", x, half, 5, 2, 2), {1, 32, 24, 8}, 32));
  int d3 = depthwise("d3", x, s, 3, 1, 1);
  g.output(pointwise("c3", d3, {1, 64, 48, 4}, 16));
  g.output(g.op(int(Op::Relu), {d3}, "r", s));
  // d4 carries its own fused activation, code 3, in slot 4.
  g.output(pointwise("c4", depthwise("d4", x, s, 3, 1, 1, 3), {1, 64, 48, 4}, 16));
  return g;
}

// Blocks that halve the image, their shortcut a 2 x 2 max pooling: one widening through zero
// channels, one whose pooling comes after the convolution in the file, as in the landmark
// network; both are taken into the depthwise-and-1 x 1 layer. A third sum, with a plain 1 x 1
// convolution, is left as it is.
inline Graph halving_graph(std::mt19937& rng) {
  Graph g;
  // Stride 2 under SAME padding and a 2 x 2 VALID pooling both take 16 x 12 to 8 x 6, so shortcut
  // and block outputs line up.
  const Shape s{1, 16, 12, 8}, half{1, 8, 6, 8}, wide{1, 8, 6, 12};
  int x = g.input(s);
  auto depthwise = [&](const std::string& name) {
    int w = g.floats(name + "_w", {1, 3, 3, 8}, random_floats(72, rng));
    int b = g.floats(name + "_b", {8}, random_floats(8, rng));
    return g.op(int(Op::DepthwiseConv2d), {x, w, b}, name, half, kDepthwiseOptions,
                {FlatWriter::scalar<int8_t>(0, kSame), FlatWriter::scalar<int32_t>(1, 2),
                 FlatWriter::scalar<int32_t>(2, 2), FlatWriter::scalar<int32_t>(3, 1)});
  };
  auto pointwise = [&](const std::string& name, int in, int out_c) {
    int w = g.floats(name + "_w", {out_c, 1, 1, 8}, random_floats(out_c * 8, rng));
    int b = g.floats(name + "_b", {out_c}, random_floats(out_c, rng));
    return g.op(int(Op::Conv2d), {in, w, b}, name, {1, 8, 6, out_c}, kConvOptions, conv_options(kSame, 1));
  };
  auto pool = [&](const std::string& name) {
    return g.op(int(Op::MaxPool2d), {x}, name, half, kPoolOptions,
                {FlatWriter::scalar<int8_t>(0, kValid), FlatWriter::scalar<int32_t>(1, 2),
                 FlatWriter::scalar<int32_t>(2, 2), FlatWriter::scalar<int32_t>(3, 2),
                 FlatWriter::scalar<int32_t>(4, 2)});
  };
  const auto relu_options = std::vector<FlatWriter::Field>{FlatWriter::scalar<int8_t>(0, 1)};
  // c1 widens to 12 channels; the pooling m1 gets 4 zero channels to match, and its operations are
  // written after c1's.
  int c1 = pointwise("c1", depthwise("d1"), 12);
  int p = g.op(int(Op::Pad), {pool("m1"), g.int32s("paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 4})}, "p", wide);
  g.output(g.op(int(Op::Add), {c1, p}, "sum1", wide, kAddOptions, relu_options));
  // c2 and its depthwise d2 are written before the pooling m2 they are summed with.
  int c2 = pointwise("c2", depthwise("d2"), 8);
  g.output(g.op(int(Op::Add), {pool("m2"), c2}, "sum2", half));
  // c3 is a plain 1 x 1 over the pooling m3, with no depthwise before it, summed with a second
  // pooling m4.
  int c3 = pointwise("c3", pool("m3"), 8);
  g.output(g.op(int(Op::Add), {c3, pool("m4")}, "sum3", half, kAddOptions, relu_options));
  return g;
}

}  // namespace zandolo::tflite_test
