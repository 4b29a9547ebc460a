// The .tflite reader, the dnn net builder and the model bundle reader. Hand-made graphs are
// written with a tiny FlatBuffer writer and checked against a plain NHWC interpreter that
// follows TFLite's own layout and padding rules; the real networks run through both too.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tracker/net/tflite_layers.h"
#include "tracker/net/tflite_model.h"
#include "tracker/net/tflite_reader.h"
#include "test_support.h"
#include "zip_support.h"

namespace zandolo {
namespace {

using Shape = std::vector<int>;
using tflite::Op;

// ---------------------------------------------------------------------------------------------
// Writing: FlatBuffers are built back to front, children first, so every offset points forward.

class FlatWriter {
 public:
  using Ref = uint32_t;  // an object's distance from the end of the buffer
  // slot is the field's index in the table's vtable. A scalar carries its raw bytes; a reference
  // leaves bytes empty and names its target by ref.
  struct Field {
    int slot;
    std::string bytes;  // a scalar's bytes; empty for a reference
    Ref ref = 0;
  };
  // Copies v's bytes in host order.
  template <typename T>
  static Field scalar(int slot, T v) {
    std::string b(sizeof(T), '\0');
    std::memcpy(b.data(), &v, sizeof(T));
    return {slot, b, 0};
  }
  static Field ref(int slot, Ref r) { return {slot, "", r}; }

  // Prepends a 32-bit count and then the elements. It returns the distance of the count word from
  // the end, because a FlatBuffer vector reference points at its length. Example: an empty buffer
  // plus 8 bytes of elements grows to 12 bytes, and 12 is returned.
  Ref vector(const std::string& elements, size_t count) {
    prepend(u32(static_cast<uint32_t>(count)) + elements);
    return size();
  }
  // The trailing NUL is stored but not counted, which is the layout FlatBuffers requires for
  // strings.
  Ref string(const std::string& s) { return vector(s + '\0', s.size()); }
  // memcpy is skipped for an empty shape, because data() may then be null.
  Ref ints(const Shape& v) {
    std::string b(v.size() * 4, '\0');
    if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
    return vector(b, v.size());
  }
  // Each element must hold the forward distance from its own position to its target. Element i
  // sits at distance start - 4 - 4i from the end. Example: with 100 bytes written and one target
  // at distance 40, start is 108, the element sits at 104 and stores 64.
  Ref refs(const std::vector<Ref>& v) {
    Ref start = size() + 4 + 4 * static_cast<Ref>(v.size());
    std::string b = u32(static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) b += u32(start - 4 - 4 * static_cast<Ref>(i) - v[i]);
    prepend(b);
    return start;
  }
  // The body starts with a 4-byte slot for the offset to the vtable, and the fields follow in the
  // given order. A reference is written as 0 first and patched once the table's own distance from
  // the end is known. Slots that are never given keep offset 0, which a reader treats as absent,
  // so the default value applies.
  Ref table(const std::vector<Field>& fields) {
    std::string body(4, '\0');
    std::vector<uint16_t> offsets;
    std::vector<std::pair<size_t, Ref>> links;
    for (const Field& f : fields) {
      if (f.slot >= static_cast<int>(offsets.size())) offsets.resize(f.slot + 1, 0);
      offsets[f.slot] = static_cast<uint16_t>(body.size());
      if (f.bytes.empty()) links.push_back({body.size(), f.ref});
      body += f.bytes.empty() ? u32(0) : f.bytes;
    }
    // The table's start, measured from the end once the body is prepended.
    Ref table = size() + static_cast<Ref>(body.size());
    for (auto [at, target] : links) {
      // The field sits at distance table - at from the end, so subtracting the target's distance
      // gives the forward offset to store.
      uint32_t v = table - static_cast<Ref>(at) - target;
      std::memcpy(&body[at], &v, 4);
    }
    prepend(body);
    // The vtable holds its own size in bytes, the table's size, and one 16-bit offset per slot.
    std::string vtable = u16(static_cast<uint16_t>(4 + 2 * offsets.size())) + u16(static_cast<uint16_t>(body.size()));
    for (uint16_t o : offsets) vtable += u16(o);
    prepend(vtable);
    // The vtable is prepended directly before the table, so the table starts at index
    // vtable.size() of tail_. A positive offset there means the vtable lies that many bytes before
    // it.
    int32_t back = static_cast<int32_t>(vtable.size());
    std::memcpy(&tail_[vtable.size()], &back, 4);
    return table;
  }
  // The final buffer is 8 + size() bytes long, and the root sits at index 8 + size() - root, which
  // is the offset the first word must hold. The identifier follows that word.
  std::string finish(Ref root) { return u32(size() + 8 - root) + "TFL3" + tail_; }

 private:
  std::string tail_;
  Ref size() const { return static_cast<Ref>(tail_.size()); }
  void prepend(const std::string& s) { tail_.insert(0, s); }
  static std::string u32(uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
  static std::string u16(uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }
};

// Options table type codes and fields as TFLite numbers them.
enum : int { kConvOptions = 1, kDepthwiseOptions = 2, kPoolOptions = 5, kConcatOptions = 10, kAddOptions = 11 };
// TFLite's padding codes as stored in the options tables.
enum : int8_t { kSame = 0, kValid = 1 };

// A one-subgraph .tflite file being put together.
struct Graph {
  // type follows TFLite's tensor types: 0 is float32, 1 is float16 and 2 is int32. Empty data
  // means the tensor is computed rather than constant.
  struct T {
    std::string name;
    Shape shape;
    int type = 0;
    std::string data;
  };
  // options_type 0 means no options table is written. A non-empty custom gives the operation a
  // custom code name.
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

  // The returned index is how operations, inputs and outputs refer to the tensor.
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
    int h = tensor(name + "/f16", shape, 1, std::string(reinterpret_cast<char*>(half.data), v.size() * 2));
    return op(static_cast<int>(Op::Dequantize), {h}, name, shape);
  }
  int int32s(const std::string& name, Shape shape, const std::vector<int>& v) {
    return tensor(name, std::move(shape), 2, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
  }
  // Each operation gets exactly one output tensor, created here and returned.
  int op(int code, std::vector<int> in, const std::string& out, Shape out_shape, int options_type = 0,
         std::vector<FlatWriter::Field> options = {}, std::string custom = {}) {
    int t = tensor(out, std::move(out_shape));
    ops.push_back({code, std::move(in), {t}, options_type, std::move(options), std::move(custom)});
    return t;
  }
  int output(int t) {
    outputs.push_back(t);
    return t;
  }

  // Each object is written before the table that refers to it, so every offset points forward.
  // Buffer 0 is an empty table: a tensor whose buffer index is 0 has no data. Its table fields
  // follow TFLite's schema: shape, type, buffer and name in slots 0 to 3.
  std::string bytes() const {
    FlatWriter w;
    std::vector<FlatWriter::Ref> buffers{w.table({})}, tensor_refs, op_refs, code_refs;
    std::vector<std::pair<int, std::string>> codes;
    for (const T& t : tensors) {
      uint32_t buffer = 0;
      if (!t.data.empty()) {
        buffers.push_back(w.table({FlatWriter::ref(0, w.vector(t.data, t.data.size()))}));
        buffer = static_cast<uint32_t>(buffers.size()) - 1;
      }
      tensor_refs.push_back(w.table({FlatWriter::ref(0, w.ints(t.shape)), FlatWriter::scalar<int8_t>(1, t.type),
                                     FlatWriter::scalar<uint32_t>(2, buffer), FlatWriter::ref(3, w.string(t.name))}));
    }
    for (const O& o : ops) {
      auto code = std::find(codes.begin(), codes.end(), std::pair{o.code, o.custom});
      // Computed before any push_back, so for a new code the index equals the position it is about
      // to take.
      uint32_t index = static_cast<uint32_t>(code - codes.begin());
      if (code == codes.end()) codes.push_back({o.code, o.custom});
      // Operator slots: opcode index, inputs, outputs, then the options type and table in slots 3
      // and 4 when there are options.
      std::vector<FlatWriter::Field> f{FlatWriter::scalar<uint32_t>(0, index), FlatWriter::ref(1, w.ints(o.in)),
                                       FlatWriter::ref(2, w.ints(o.out))};
      if (o.options_type) {
        f.push_back(FlatWriter::scalar<uint8_t>(3, static_cast<uint8_t>(o.options_type)));
        f.push_back(FlatWriter::ref(4, w.table(o.options)));
      }
      op_refs.push_back(w.table(f));
    }
    for (const auto& [code, custom] : codes) {
      // The old byte field in slot 0 cannot hold codes above 127, so it holds 127 for them; the
      // full code goes in slot 3.
      std::vector<FlatWriter::Field> f{FlatWriter::scalar<int8_t>(0, static_cast<int8_t>(std::min(code, 127))),
                                       FlatWriter::scalar<int32_t>(3, code)};
      if (!custom.empty()) f.push_back(FlatWriter::ref(1, w.string(custom)));
      code_refs.push_back(w.table(f));
    }
    FlatWriter::Ref subgraph = w.table({FlatWriter::ref(0, w.refs(tensor_refs)), FlatWriter::ref(1, w.ints(inputs)),
                                        FlatWriter::ref(2, w.ints(outputs)), FlatWriter::ref(3, w.refs(op_refs))});
    // Model slots: schema version 3, operator codes, the single subgraph, and the buffers in slot
    // 4. Slot 3 is left absent.
    FlatWriter::Ref root = w.table({FlatWriter::scalar<uint32_t>(0, 3), FlatWriter::ref(1, w.refs(code_refs)),
                                    FlatWriter::ref(2, w.refs({subgraph})), FlatWriter::ref(4, w.refs(buffers))});
    return w.finish(root);
  }
};

// ---------------------------------------------------------------------------------------------
// The reference: each operation as a plain loop over NHWC data, with TFLite's padding rules.

struct Data {
  // v holds float tensors and ints holds int32 constants, such as paddings.
  Shape shape;
  std::vector<float> v;
  std::vector<int> ints;
};

// The product of the dimensions. An empty shape gives 1.
size_t count(const Shape& s) {
  size_t n = 1;
  for (int d : s) n *= d;
  return n;
}

float activate(float x, tflite::Activation a) {
  switch (a) {
    case tflite::Activation::Relu: return std::max(0.f, x);
    case tflite::Activation::Relu6: return std::clamp(x, 0.f, 6.f);
    case tflite::Activation::ReluN1To1: return std::clamp(x, -1.f, 1.f);
    case tflite::Activation::Tanh: return std::tanh(x);
    default: return x;
  }
}

// Output size and padding before along one axis.
std::pair<int, int> out_and_pad(int in, int k, int s, int d, tflite::Padding p) {
  int span = (k - 1) * d + 1;
  if (p == tflite::Padding::Valid) return {(in - span) / s + 1, 0};
  int out = (in + s - 1) / s;
  return {out, std::max(0, (out - 1) * s + span - in) / 2};
}

// Convolution weights are laid out [out, kh, kw, in] and depthwise weights [1, kh, kw, in *
// multiplier]; pooling has none. Taps that fall in the padding are skipped, so they add nothing to
// a sum and never win a maximum.
Data window_op(const tflite::Operator& op, const Data& x, const Data* w, const Data* b, bool depthwise) {
  const tflite::Options& o = op.options;
  const int n = x.shape[0], h = x.shape[1], wd = x.shape[2], c = x.shape[3];
  const bool pool = w == nullptr;
  const int kh = pool ? o.filter_h : w->shape[1], kw = pool ? o.filter_w : w->shape[2];
  const int oc = pool ? c : depthwise ? w->shape[3] : w->shape[0];
  auto [oh, pt] = out_and_pad(h, kh, o.stride_h, o.dilation_h, o.padding);
  auto [ow, pl] = out_and_pad(wd, kw, o.stride_w, o.dilation_w, o.padding);
  Data y{{n, oh, ow, oc}, std::vector<float>(static_cast<size_t>(n) * oh * ow * oc)};
  for (int b0 = 0; b0 < n; ++b0)
    for (int yy = 0; yy < oh; ++yy)
      for (int xx = 0; xx < ow; ++xx)
        for (int oo = 0; oo < oc; ++oo) {
          // Pooling starts from minus infinity, so padding never wins; convolution starts from the
          // bias, or 0 when there is none.
          float acc = pool ? -INFINITY : (b ? b->v[oo] : 0.f);
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              int iy = yy * o.stride_h - pt + ky * o.dilation_h, ix = xx * o.stride_w - pl + kx * o.dilation_w;
              if (iy < 0 || iy >= h || ix < 0 || ix >= wd) continue;
              const float* px = &x.v[((static_cast<size_t>(b0) * h + iy) * wd + ix) * c];
              if (pool) {
                acc = std::max(acc, px[oo]);
              } else if (depthwise) {
                // Output channel oo reads input channel oo divided by the multiplier. With 3
                // inputs and multiplier 2, outputs 4 and 5 both read input 2.
                acc += px[oo / (oc / c)] * w->v[(ky * kw + kx) * oc + oo];
              } else {
                for (int i = 0; i < c; ++i) acc += px[i] * w->v[((oo * kh + ky) * kw + kx) * c + i];
              }
            }
          y.v[((static_cast<size_t>(b0) * oh + yy) * ow + xx) * oc + oo] = activate(acc, o.activation);
        }
  return y;
}

// Constants are loaded from the parsed tensors, and the input replaces tensor inputs[0].
// Operations run in file order, so each one's inputs must be written by earlier operations or be
// constants. Only the graph's outputs are returned.
std::vector<Data> run_reference(const tflite::Model& m, const std::vector<float>& input) {
  std::vector<Data> t(m.tensors.size());
  for (size_t i = 0; i < m.tensors.size(); ++i) {
    const tflite::Tensor& x = m.tensors[i];
    t[i].shape = x.shape;
    if (x.type == 0 && !x.data.empty()) {
      t[i].v.resize(x.data.size() / 4);
      std::memcpy(t[i].v.data(), x.data.data(), x.data.size());
    } else if (x.type == 2 && !x.data.empty()) {
      t[i].ints.resize(x.data.size() / 4);
      std::memcpy(t[i].ints.data(), x.data.data(), x.data.size());
    }
  }
  t[m.inputs[0]].v = input;
  for (const tflite::Operator& op : m.operators) {
    auto in = [&](size_t k) -> const Data& { return t[op.inputs[k]]; };
    Data& y = t[op.outputs[0]];
    // Kept so that a declared shape can be restored after the operation; Reshape relies on this to
    // get its new shape.
    const Shape declared = y.shape;
    switch (static_cast<Op>(op.code)) {
      case Op::Dequantize: {
        const tflite::Tensor& src = m.tensors[op.inputs[0]];
        // The float16 bytes are read straight from the constant tensor. const_cast only satisfies
        // cv::Mat's constructor, and the data is only read.
        cv::Mat half(1, static_cast<int>(src.data.size() / 2), CV_16F, const_cast<uint8_t*>(src.data.data())), f;
        half.convertTo(f, CV_32F);
        y.v.assign(f.ptr<float>(), f.ptr<float>() + f.total());
        break;
      }
      case Op::Conv2d:
      case Op::DepthwiseConv2d:
        // The bias is optional; without a third input the sums start at 0.
        y = window_op(op, in(0), &in(1), op.inputs.size() > 2 ? &in(2) : nullptr, op.code == int(Op::DepthwiseConv2d));
        break;
      case Op::MaxPool2d: y = window_op(op, in(0), nullptr, nullptr, false); break;
      case Op::Add:
        y = in(0);
        // Element by element with no broadcasting, so both inputs must hold the same number of
        // values.
        for (size_t i = 0; i < y.v.size(); ++i) y.v[i] = activate(y.v[i] + in(1).v[i], op.options.activation);
        break;
      case Op::Relu:
        y = in(0);
        for (float& v : y.v) v = std::max(v, 0.f);
        break;
      case Op::Logistic:
        y = in(0);
        for (float& v : y.v) v = 1 / (1 + std::exp(-v));
        break;
      case Op::Prelu: {
        y = in(0);
        const std::vector<float>& a = in(1).v;
        for (size_t i = 0; i < y.v.size(); ++i)
          if (y.v[i] < 0) y.v[i] *= a[i % a.size()];
        break;
      }
      case Op::Pad: {
        const Data& x = in(0);
        const std::vector<int>& p = in(1).ints;
        const size_t r = x.shape.size();
        y.shape = x.shape;
        // Paddings are an [r, 2] table of before and after counts for each axis.
        for (size_t a = 0; a < r; ++a) y.shape[a] += p[2 * a] + p[2 * a + 1];
        y.v.assign(count(y.shape), 0.f);
        for (size_t i = 0; i < x.v.size(); ++i) {
          // Splits flat index i into coordinates starting from the last axis, shifts each by its
          // before padding, and rebuilds the index with the output's strides. Example: for x {1,
          // 3, 4, 2} padded to {1, 6, 5, 2}, i 0 lands at 10, one padded row of 5 x 2 values in.
          size_t rest = i, at = 0, stride = 1;
          for (size_t a = r; a-- > 0;) {
            size_t coord = rest % x.shape[a] + p[2 * a];
            rest /= x.shape[a];
            at += coord * stride;
            stride *= y.shape[a];
          }
          y.v[at] = x.v[i];
        }
        break;
      }
      case Op::Reshape: y.v = in(0).v; break;  // same elements, same order
      case Op::Concatenation: {
        const int r = static_cast<int>(in(0).shape.size());
        // A negative axis counts from the end: -1 at rank 4 is axis 3.
        const int axis = op.options.axis < 0 ? op.options.axis + r : op.options.axis;
        size_t outer = 1;
        for (int a = 0; a < axis; ++a) outer *= in(0).shape[a];
        y.v.clear();
        // For each index over the leading axes, the chosen axis and everything after it are
        // contiguous, so each input's chunk is appended in input order.
        for (size_t o = 0; o < outer; ++o)
          for (size_t k = 0; k < op.inputs.size(); ++k) {
            size_t chunk = in(k).v.size() / outer;
            y.v.insert(y.v.end(), in(k).v.begin() + o * chunk, in(k).v.begin() + (o + 1) * chunk);
          }
        for (int a = 0; a < r; ++a) EXPECT_EQ(y.shape[a], declared[a]);
        break;
      }
      default: ADD_FAILURE() << "the reference lacks " << tflite::op_name(op);
    }
    // An empty declared shape, as Pad has in some cases, keeps the shape just computed.
    if (!declared.empty()) y.shape = declared;
  }
  std::vector<Data> outs;
  for (int o : m.outputs) outs.push_back(t[o]);
  return outs;
}

// Values uniform in [lo, hi).
std::vector<float> random_floats(size_t n, std::mt19937& rng, float lo = -1, float hi = 1) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Runs `bytes` through TfliteModel and the reference on the same input; returns the largest
// difference relative to the largest reference value (at least 1).
double max_difference(const std::string& bytes, const std::vector<float>& input) {
  TfliteModel model(bytes);
  // Wraps the caller's floats as an N-dimensional matrix with the model's input shape, without
  // copying them.
  cv::Mat in(static_cast<int>(model.input().shape.size()), model.input().shape.data(), CV_32F,
             const_cast<float*>(input.data()));
  std::vector<cv::Mat> got = model.forward(in);
  // Parsed again on its own, so the reference does not depend on how TfliteModel builds its net.
  tflite::Model parsed = tflite::read_model({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::vector<Data> want = run_reference(parsed, input);
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t k = 0; k < got.size() && k < want.size(); ++k) {
    EXPECT_EQ(Shape(got[k].size.p, got[k].size.p + got[k].dims), want[k].shape) << "output " << k;
    EXPECT_EQ(model.outputs()[k].shape, want[k].shape);
    // Infinity makes the caller's bound fail whenever the element counts differ.
    if (got[k].total() != want[k].v.size()) return INFINITY;
    // A scale of at least 1 makes the result relative for large values and absolute for small
    // ones. Example: a largest reference value of 40 turns a difference of 4e-4 into 1e-5.
    double scale = 1;
    for (float v : want[k].v) scale = std::max(scale, std::abs(double(v)));
    const float* g = got[k].ptr<float>();
    for (size_t i = 0; i < want[k].v.size(); ++i) worst = std::max(worst, std::abs(g[i] - want[k].v[i]) / scale);
  }
  return worst;
}

// ---------------------------------------------------------------------------------------------
// Single operations and small chains, each against the reference.

std::vector<FlatWriter::Field> conv_options(int8_t pad, int stride, int8_t act = 0, int dilation = 1) {
  std::vector<FlatWriter::Field> f{FlatWriter::scalar<int8_t>(0, pad), FlatWriter::scalar<int32_t>(1, stride),
                                   FlatWriter::scalar<int32_t>(2, stride), FlatWriter::scalar<int8_t>(3, act)};
  if (dilation != 1) {  // left out at its default, as converters do
    f.push_back(FlatWriter::scalar<int32_t>(4, dilation));
    f.push_back(FlatWriter::scalar<int32_t>(5, dilation));
  }
  return f;
}

// out is the declared output shape, and act is the activation code. half stores the weights as
// float16 behind a DEQUANTIZE.
struct ConvCase {
  Shape in;
  int out_c, k, stride;
  int8_t pad;
  Shape out;
  int8_t act = 0;
  int dilation = 1;
  bool half = false;
};

Graph conv_graph(const ConvCase& c, std::mt19937& rng) {
  Graph g;
  int x = g.input(c.in);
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

// Depthwise option slots: padding, stride w, stride h, multiplier, activation, then dilation w and
// h in slots 5 and 6.
Graph depthwise_graph(const DepthwiseCase& c, std::mt19937& rng) {
  Graph g;
  int x = g.input(c.in);
  int oc = c.in[3] * c.mult;
  int w = g.floats("w", {1, c.k, c.k, oc}, random_floats(c.k * c.k * oc, rng));
  int b = g.floats("b", {oc}, random_floats(oc, rng));
  std::vector<FlatWriter::Field> options{FlatWriter::scalar<int8_t>(0, c.pad), FlatWriter::scalar<int32_t>(1, c.stride),
                                         FlatWriter::scalar<int32_t>(2, c.stride), FlatWriter::scalar<int32_t>(3, c.mult)};
  if (c.dilation != 1) {
    options.push_back(FlatWriter::scalar<int32_t>(5, c.dilation));
    options.push_back(FlatWriter::scalar<int32_t>(6, c.dilation));
  }
  g.output(g.op(int(Op::DepthwiseConv2d), {x, w, b}, "y", c.out, kDepthwiseOptions, options));
  return g;
}

// Pool2D option slots: padding, stride w, stride h, filter width, filter height. The activation
// slot is left out, so none applies.
Graph pool_graph(Shape in, int k, int stride, int8_t pad, Shape out) {
  Graph g;
  int x = g.input(in);
  g.output(g.op(int(Op::MaxPool2d), {x}, "y", out, kPoolOptions,
                {FlatWriter::scalar<int8_t>(0, pad), FlatWriter::scalar<int32_t>(1, stride),
                 FlatWriter::scalar<int32_t>(2, stride), FlatWriter::scalar<int32_t>(3, k),
                 FlatWriter::scalar<int32_t>(4, k)}));
  return g;
}

// The paddings are int32 of shape [4, 2]: before and after for each of the four axes.
Graph pad_graph(Shape in, std::vector<int> pads, Shape out) {
  Graph g;
  int x = g.input(in);
  int p = g.int32s("paddings", {4, 2}, pads);
  g.output(g.op(int(Op::Pad), {x, p}, "y", out));
  return g;
}

Graph reshape_graph(Shape in, Shape out) {
  Graph g;
  int x = g.input(in);
  g.output(g.op(int(Op::Reshape), {x}, "y", out));
  return g;
}

// Residual sums after 1 x 1 convolutions: one the convolution can take in (its output read only
// by the sum, the other term computed before it), one whose other term is computed after it,
// and one whose convolution output is also read elsewhere.
Graph residual_graph(std::mt19937& rng) {
  Graph g;
  const Shape s{1, 9, 7, 6};
  int x = g.input(s);
  auto conv = [&](const std::string& name) {
    int w = g.floats(name + "_w", {6, 1, 1, 6}, random_floats(36, rng));
    int b = g.floats(name + "_b", {6}, random_floats(6, rng));
    return g.op(int(Op::Conv2d), {x, w, b}, name, s, kConvOptions, conv_options(kSame, 1));
  };
  // AddOptions slot 0 is the fused activation; 1 is ReLU.
  const auto relu_options = std::vector<FlatWriter::Field>{FlatWriter::scalar<int8_t>(0, 1)};
  int taken_in = conv("c1");
  // c1's output is read only by this sum, and x exists before c1.
  g.output(g.op(int(Op::Add), {x, taken_in}, "sum1", s, kAddOptions, relu_options));
  int later = conv("c2");
  // r is computed after c2, so the sum's other term comes later than the convolution.
  int r = g.op(int(Op::Relu), {x}, "r", s);
  g.output(g.op(int(Op::Add), {later, r}, "sum2", s));
  int shared = conv("c3");
  // c3's output is also a graph output, so it must survive on its own.
  g.output(shared);
  g.output(g.op(int(Op::Add), {shared, x}, "sum3", s, kAddOptions, relu_options));
  return g;
}

// Residual sums that widen: the narrower term padded with zero channels. One the convolution can
// take in unpadded, one padding read by a ReLU instead, and one sum that cannot be taken in.
Graph padded_residual_graph(std::mt19937& rng) {
  Graph g;
  const Shape narrow{1, 9, 7, 4}, wide{1, 9, 7, 6};
  int x = g.input(narrow);
  auto conv = [&](const std::string& name) {
    int w = g.floats(name + "_w", {6, 1, 1, 4}, random_floats(24, rng));
    int b = g.floats(name + "_b", {6}, random_floats(6, rng));
    return g.op(int(Op::Conv2d), {x, w, b}, name, wide, kConvOptions, conv_options(kSame, 1));
  };
  auto pad = [&](int t, const std::string& name) {
    // Only the channel axis grows, by 2 after: 4 channels become 6.
    int p = g.int32s(name + "_paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 2});
    return g.op(int(Op::Pad), {t, p}, name, wide);
  };
  const auto relu_options = std::vector<FlatWriter::Field>{FlatWriter::scalar<int8_t>(0, 1)};
  // The padded x is read only by this sum, so the convolution can take it in without padding.
  g.output(g.op(int(Op::Add), {conv("c1"), pad(x, "p1")}, "sum1", wide, kAddOptions, relu_options));
  g.output(g.op(int(Op::Relu), {pad(x, "p2")}, "r", wide));
  int shared = conv("c2");
  g.output(shared);
  // The logistic's padded output is added to a convolution whose output is also a graph output.
  int s = g.op(int(Op::Logistic), {x}, "s", narrow);
  g.output(g.op(int(Op::Add), {pad(s, "p3"), shared}, "sum2", wide));
  return g;
}

// Depthwise convolutions followed by 1 x 1 ones, as the networks' blocks are. Taken in as one
// layer: one at stride 1 with a widening residual sum, over enough rows and channels to be cut
// into bands of rows, and one 5 x 5 at stride 2 with a channel multiplier. Left as two layers:
// one whose output is read twice, and one with an activation of its own.
Graph separable_graph(std::mt19937& rng) {
  Graph g;
  const Shape s{1, 64, 48, 16};
  int x = g.input(s);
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
  // d1 feeds c1, whose 20 channels are summed with x padded from 16 to 20 channels.
  int d1 = depthwise("d1", x, s, 3, 1, 1);
  int p = g.op(int(Op::Pad), {x, g.int32s("paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 4})}, "p", wide);
  g.output(g.op(int(Op::Add), {pointwise("c1", d1, wide, 16), p}, "sum", wide, kAddOptions,
                {FlatWriter::scalar<int8_t>(0, 1)}));
  const Shape half{1, 32, 24, 32};
  // 5 x 5 at stride 2 with multiplier 2: 64 x 48 x 16 becomes 32 x 24 x 32, and c2 reduces that to
  // 8 channels.
  g.output(pointwise("c2", depthwise("d2", x, half, 5, 2, 2), {1, 32, 24, 8}, 32));
  // d3 is read by both c3 and the ReLU.
  int d3 = depthwise("d3", x, s, 3, 1, 1);
  g.output(pointwise("c3", d3, {1, 64, 48, 4}, 16));
  g.output(g.op(int(Op::Relu), {d3}, "r", s));
  // d4 carries activation 3, ReLU6.
  g.output(pointwise("c4", depthwise("d4", x, s, 3, 1, 1, 3), {1, 64, 48, 4}, 16));
  return g;
}

// Blocks that halve the image, their shortcut a 2 x 2 max pooling: one widening through zero
// channels, one whose pooling comes after the convolution in the file, as in the landmark
// network; both are taken into the depthwise-and-1 x 1 layer. A third sum, with a plain 1 x 1
// convolution, is left as it is.
Graph halving_graph(std::mt19937& rng) {
  Graph g;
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
  // c1 widens to 12 channels; the pooled shortcut is padded from 8 to 12 channels to match.
  int c1 = pointwise("c1", depthwise("d1"), 12);
  int p = g.op(int(Op::Pad), {pool("m1"), g.int32s("paddings", {4, 2}, {0, 0, 0, 0, 0, 0, 0, 4})}, "p", wide);
  g.output(g.op(int(Op::Add), {c1, p}, "sum1", wide, kAddOptions, relu_options));
  int c2 = pointwise("c2", depthwise("d2"), 8);
  // Here the pooling comes before the convolution it is added to.
  g.output(g.op(int(Op::Add), {pool("m2"), c2}, "sum2", half));
  // c3 reads a pooling rather than a depthwise convolution.
  int c3 = pointwise("c3", pool("m3"), 8);
  g.output(g.op(int(Op::Add), {c3, pool("m4")}, "sum3", half, kAddOptions, relu_options));
  return g;
}

struct LayerCase {
  std::string name;
  std::function<Graph(std::mt19937&)> make;
  float lo = -1, hi = 1;  // input range
};

// The declared shapes follow the padding rules. Same at stride 2 turns 9 x 7 into 5 x 4; valid 3 x
// 3 at stride 2 turns 9 x 8 into 4 x 3. A dilated 3 x 3 spans 5, so valid turns 9 x 8 into 5 x 4.
// A 3 x 3 pool at stride 4 over 9 gives 3 outputs with 1 padded before.
std::vector<LayerCase> layer_cases() {
  // ConvCase fields in order: input shape, output channels, kernel, stride, padding, declared
  // output shape, activation, dilation, float16 weights.
  auto conv = [](ConvCase c) { return [c](std::mt19937& rng) { return conv_graph(c, rng); }; };
  auto depthwise = [](DepthwiseCase c) { return [c](std::mt19937& rng) { return depthwise_graph(c, rng); }; };
  return {
      {"conv_3x3_s1_same_relu", conv({{1, 7, 9, 3}, 5, 3, 1, kSame, {1, 7, 9, 5}, 1})},
      {"conv_5x5_s2_same_even", conv({{1, 8, 8, 3}, 6, 5, 2, kSame, {1, 4, 4, 6}})},
      {"conv_3x3_s2_same_odd", conv({{1, 9, 7, 2}, 4, 3, 2, kSame, {1, 5, 4, 4}})},
      {"conv_1x1_valid", conv({{1, 6, 6, 8}, 12, 1, 1, kValid, {1, 6, 6, 12}})},
      // 1 x 1 kernels are a blocked matrix product: full blocks of 32 pixels and 4 channels, the
      // masked pixels and single channels left over, planes smaller than one block, and planes
      // large enough to be split over threads.
      {"conv_1x1_same_relu_leftovers", conv({{1, 13, 11, 5}, 11, 1, 1, kSame, {1, 13, 11, 11}, 1})},
      {"conv_1x1_plane_under_one_block", conv({{1, 3, 3, 24}, 10, 1, 1, kValid, {1, 3, 3, 10}})},
      {"conv_1x1_striped", conv({{1, 40, 40, 16}, 20, 1, 1, kValid, {1, 40, 40, 20}})},
      {"conv_1x1_residual_sums", residual_graph},
      {"conv_1x1_padded_residual_sums", padded_residual_graph},
      {"depthwise_then_1x1", separable_graph},
      {"halving_blocks", halving_graph},
      {"conv_1x1_prelu",
       [](std::mt19937& rng) {
         Graph g;
         ConvCase c{{1, 9, 7, 6}, 9, 1, 1, kSame, {1, 9, 7, 9}};
         int x = g.input(c.in);
         int w = g.floats("w", {9, 1, 1, 6}, random_floats(54, rng));
         int b = g.floats("b", {9}, random_floats(9, rng));
         int y = g.op(int(Op::Conv2d), {x, w, b}, "y", c.out, kConvOptions, conv_options(kSame, 1));
         // One slope per channel in [0, 1), shaped {1, 1, 9}.
         int a = g.floats("alpha", {1, 1, 9}, random_floats(9, rng, 0, 1));
         g.output(g.op(int(Op::Prelu), {y, a}, "p", c.out));
         return g;
       }},
      {"conv_3x3_s2_valid", conv({{1, 9, 8, 3}, 4, 3, 2, kValid, {1, 4, 3, 4}})},
      // Rows that straddle the chunks of gathered pixels, and enough work to be split over threads.
      {"conv_3x3_s2_same_many_rows_relu", conv({{1, 81, 75, 3}, 16, 3, 2, kSame, {1, 41, 38, 16}, 1})},
      {"conv_dilated_s2_same", conv({{1, 8, 8, 2}, 3, 3, 2, kSame, {1, 4, 4, 3}, 0, 2})},
      {"conv_stride_over_kernel_same", conv({{1, 8, 8, 2}, 3, 4, 5, kSame, {1, 2, 2, 3}})},
      {"conv_whole_input_relu", conv({{1, 3, 3, 8}, 20, 3, 1, kValid, {1, 1, 1, 20}, 1})},
      {"conv_float16_weights_relu6", conv({{1, 5, 5, 4}, 4, 3, 1, kSame, {1, 5, 5, 4}, 3, 1, true})},
      {"depthwise_s1", depthwise({{1, 6, 6, 8}, 1, 3, 1, kSame, {1, 6, 6, 8}})},
      {"depthwise_s2_multiplier_2", depthwise({{1, 8, 8, 3}, 2, 3, 2, kSame, {1, 4, 4, 6}})},
      {"depthwise_5x5_s2_same_odd", depthwise({{1, 9, 11, 4}, 1, 5, 2, kSame, {1, 5, 6, 4}})},
      // At stride 2 the rows are split into even and odd columns, straight from the input when
      // no border comes before them.
      {"depthwise_3x3_s2_same_odd", depthwise({{1, 9, 7, 3}, 1, 3, 2, kSame, {1, 5, 4, 3}})},
      {"depthwise_3x3_s2_valid_odd", depthwise({{1, 9, 9, 4}, 1, 3, 2, kValid, {1, 4, 4, 4}})},
      {"depthwise_dilated_valid", depthwise({{1, 9, 8, 3}, 1, 3, 1, kValid, {1, 5, 4, 3}, 2})},
      {"depthwise_kernel_over_input", depthwise({{1, 3, 3, 4}, 1, 5, 1, kSame, {1, 3, 3, 4}})},
      // Negative inputs: a pool that counted padding as zeros would show it.
      {"max_pool_2x2_valid_odd", [](std::mt19937&) { return pool_graph({1, 7, 7, 3}, 2, 2, kValid, {1, 3, 3, 3}); }, -3, -1},
      {"max_pool_2x2_same_odd", [](std::mt19937&) { return pool_graph({1, 7, 5, 3}, 2, 2, kSame, {1, 4, 3, 3}); }, -3, -1},
      {"max_pool_3x3_s2_same_even", [](std::mt19937&) { return pool_graph({1, 8, 8, 2}, 3, 2, kSame, {1, 4, 4, 2}); }, -3, -1},
      {"max_pool_3x3_s4_same", [](std::mt19937&) { return pool_graph({1, 9, 9, 2}, 3, 4, kSame, {1, 3, 3, 2}); }, -3, -1},
      {"pad_channels", [](std::mt19937&) { return pad_graph({1, 4, 4, 3}, {0, 0, 0, 0, 0, 0, 0, 5}, {1, 4, 4, 8}); }},
      {"pad_spatial", [](std::mt19937&) { return pad_graph({1, 3, 4, 2}, {0, 0, 1, 2, 0, 1, 0, 0}, {1, 6, 5, 2}); }},
      {"reshape_image_to_rows", [](std::mt19937&) { return reshape_graph({1, 4, 4, 6}, {1, 48, 2}); }},
      {"reshape_image_to_image", [](std::mt19937&) { return reshape_graph({1, 4, 4, 6}, {1, 2, 8, 6}); }},
      {"reshape_one_channel", [](std::mt19937&) { return reshape_graph({1, 3, 4, 1}, {1, 1, 1, 12}); }},
      {"add_logistic_relu",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 5, 4, 3});
         int s = g.op(int(Op::Logistic), {x}, "s", {1, 5, 4, 3});
         g.output(g.op(int(Op::Add), {x, s}, "y", {1, 5, 4, 3}, kAddOptions, {FlatWriter::scalar<int8_t>(0, 1)}));
         return g;
       }},
      {"add_rows_relu",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 4, 4, 6});
         int r1 = g.op(int(Op::Reshape), {x}, "r1", {1, 48, 2});
         int s = g.op(int(Op::Logistic), {x}, "s", {1, 4, 4, 6});
         int r2 = g.op(int(Op::Reshape), {s}, "r2", {1, 48, 2});
         g.output(g.op(int(Op::Add), {r1, r2}, "y", {1, 48, 2}, kAddOptions, {FlatWriter::scalar<int8_t>(0, 1)}));
         return g;
       }},
      {"prelu_relu",
       [](std::mt19937& rng) {
         Graph g;
         int x = g.input({1, 4, 5, 6});
         // The slopes are float16 behind a DEQUANTIZE, as converted networks store them.
         int a = g.halves("alpha", {1, 1, 6}, random_floats(6, rng, 0, 1));
         int p = g.op(int(Op::Prelu), {x, a}, "p", {1, 4, 5, 6});
         g.output(p);
         g.output(g.op(int(Op::Relu), {x}, "r", {1, 4, 5, 6}));
         return g;
       }},
      // The detector's head: per-scale maps reshaped to rows of anchors and joined.
      {"reshape_concat_rows",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 4, 4, 6});
         // 4 x 4 x 6 = 96 values become 48 rows of 2.
         int r1 = g.op(int(Op::Reshape), {x}, "r1", {1, 48, 2});
         int m = g.op(int(Op::MaxPool2d), {x}, "m", {1, 2, 2, 6}, kPoolOptions,
                      {FlatWriter::scalar<int8_t>(0, kValid), FlatWriter::scalar<int32_t>(1, 2),
                       FlatWriter::scalar<int32_t>(2, 2), FlatWriter::scalar<int32_t>(3, 2),
                       FlatWriter::scalar<int32_t>(4, 2)});
         int r2 = g.op(int(Op::Reshape), {m}, "r2", {1, 12, 2});
         // 48 rows from the full map plus 12 from the pooled one join into 60 along axis 1.
         g.output(g.op(int(Op::Concatenation), {r1, r2}, "y", {1, 60, 2}, kConcatOptions,
                       {FlatWriter::scalar<int32_t>(0, 1)}));
         return g;
       }},
      {"concat_channels",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 4, 3, 5});
         int r = g.op(int(Op::Relu), {x}, "r", {1, 4, 3, 5});
         // Axis -1 is the channel axis: 5 + 5 = 10.
         g.output(g.op(int(Op::Concatenation), {x, r}, "y", {1, 4, 3, 10}, kConcatOptions,
                       {FlatWriter::scalar<int32_t>(0, -1)}));
         return g;
       }},
  };
}

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class LayerTest : public testing::TestWithParam<LayerCase> {};

TEST_P(LayerTest, MatchesReference) {
  // A fixed seed gives every run the same weights and input.
  std::mt19937 rng(7);
  Graph g = GetParam().make(rng);
  auto input = random_floats(count(g.tensors[g.inputs[0]].shape), rng, GetParam().lo, GetParam().hi);
  EXPECT_LT(max_difference(g.bytes(), input), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Ops, LayerTest, testing::ValuesIn(layer_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(TfliteModel, ResidualSumIsTakenIntoItsConvolution) {
  std::mt19937 rng(7);
  TfliteModel model(residual_graph(rng).bytes());
  int sums = 0;
  // Three sums are in the file; two remaining means the first one was taken into its convolution.
  for (const TfliteModel::LayerTime& layer : model.layer_profile()) sums += layer.type == tflite::add_layer();
  EXPECT_EQ(sums, 2);

  TfliteModel padded(padded_residual_graph(rng).bytes());
  int paddings = 0;
  sums = 0;
  for (const TfliteModel::LayerTime& layer : padded.layer_profile()) {
    sums += layer.type == tflite::add_layer();
    paddings += layer.type == "Padding";
  }
  // Two sums and three paddings are in the file. One sum remaining and two paddings remaining mean
  // only the first sum was taken in, together with its padding.
  EXPECT_EQ(sums, 1);
  EXPECT_EQ(paddings, 2);
}

TEST(TfliteModel, DepthwiseConvolutionIsTakenIntoTheOneThatReadsIt) {
  std::mt19937 rng(7);
  TfliteModel model(separable_graph(rng).bytes());
  std::map<std::string, int> types;
  for (const TfliteModel::LayerTime& layer : model.layer_profile()) ++types[layer.type];
  // d1 and d2 join their 1 x 1 convolutions, d3 and d4 stay on their own, and so do c3 and c4. The
  // sum and its padding disappear into d1's layer.
  EXPECT_EQ(types[tflite::separable_layer()], 2);
  EXPECT_EQ(types[tflite::depthwise_layer()], 2);
  EXPECT_EQ(types[tflite::pointwise_layer()], 2);
  EXPECT_EQ(types[tflite::add_layer()], 0);
  EXPECT_EQ(types["Padding"], 0);

  types.clear();
  TfliteModel halving(halving_graph(rng).bytes());
  for (const TfliteModel::LayerTime& layer : halving.layer_profile()) ++types[layer.type];
  // Four poolings are in the file; the two shortcuts are taken in, m3 and m4 remain, and only sum3
  // stays a sum.
  EXPECT_EQ(types[tflite::separable_layer()], 2);
  EXPECT_EQ(types[tflite::pointwise_layer()], 1);
  EXPECT_EQ(types[tflite::max_pool_layer()], 2);
  EXPECT_EQ(types[tflite::add_layer()], 1);
  EXPECT_EQ(types["Padding"], 0);
}

// Bands of rows are cut by cache size on one thread and by the thread count on more: every cut
// must give the same values.
TEST(TfliteModel, DepthwiseAndOneByOneAgreeOnAnyThreadCount) {
  // Saved and restored so that later tests run with the setting they started with.
  const int threads = cv::getNumThreads();
  for (int n : {1, 2, 3, 4}) {
    cv::setNumThreads(n);
    // A fresh generator for each count, so every thread count sees the same graph and input.
    std::mt19937 rng(7);
    Graph g = separable_graph(rng);
    auto input = random_floats(count(g.tensors[g.inputs[0]].shape), rng);
    EXPECT_LT(max_difference(g.bytes(), input), 1e-5) << n << " threads";
  }
  cv::setNumThreads(threads);
}

// Graphs that must be refused at construction, with a text that says why.
struct BadGraph {
  std::string name;
  std::function<Graph()> make;
  std::string says;
};

std::vector<BadGraph> bad_graphs() {
  // Builds one operation over x twice with the given code. In TFLite's numbering 18 is MUL and 32
  // is CUSTOM; 190 is past every known code.
  auto single = [](int code, std::string custom = {}) {
    return [code, custom] {
      Graph g;
      int x = g.input({1, 4, 4, 2});
      g.output(g.op(code, {x, x}, "y", {1, 4, 4, 2}, 0, {}, custom));
      return g;
    };
  };
  return {
      {"mul", single(18), "MUL"},
      {"custom", single(32, "Landmarks2TransformMatrix"), "CUSTOM (Landmarks2TransformMatrix)"},
      {"unknown_code", single(190), "operation code 190"},
      {"wrong_declared_shape",
       [] {
         Graph g;
         int x = g.input({1, 8, 8, 2});
         // Padding is left at its default, same, so 8 at stride 2 computes to 4, not the declared
         // 5.
         g.output(g.op(int(Op::MaxPool2d), {x}, "y", {1, 5, 5, 2}, kPoolOptions,
                       {FlatWriter::scalar<int32_t>(1, 2), FlatWriter::scalar<int32_t>(2, 2),
                        FlatWriter::scalar<int32_t>(3, 2), FlatWriter::scalar<int32_t>(4, 2)}));
         return g;
       },
       "declared [1, 5, 5, 2] but computes to [1, 4, 4, 2]"},
      {"broadcast_add",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         // A rank-2 tensor of 32 values added to a rank-4 one: the shapes differ.
         int r = g.op(int(Op::Reshape), {x}, "r", {1, 32});
         g.output(g.op(int(Op::Add), {x, r}, "y", {1, 4, 4, 2}));
         return g;
       },
       "broadcasting"},
      {"computed_weights",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         // The weights are x itself, a computed tensor with no data.
         g.output(g.op(int(Op::Conv2d), {x, x}, "y", {1, 4, 4, 2}, kConvOptions, conv_options(kSame, 1)));
         return g;
       },
       "must be a float constant"},
      {"layer_named_like_opencv_input",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         int r = g.op(int(Op::Relu), {x}, "_input", {1, 4, 4, 2});
         g.output(g.op(int(Op::Logistic), {r}, "y", {1, 4, 4, 2}));
         // A copy of the last operation, so two operations write 'y'.
         g.ops.push_back(g.ops.back());  // a second writer of 'y'
         return g;
       },
       "written twice"},
      {"huge_padding", [] { return pad_graph({1, 4, 4, 2}, {0, 0, 0, 0, 0, 0, 0, 1 << 30}, {}); }, "too large"},
      // Small files that would ask for minutes of work or gigabytes at start.
      {"wide_convolution",
       [] {
         std::mt19937 rng(1);
         // 256 x 256 x 16 outputs times 31 x 31 x 8 taps is about 8.1e9 multiply-adds.
         return conv_graph({{1, 256, 256, 8}, 16, 31, 1, kSame, {1, 256, 256, 16}}, rng);
       },
       "too much work"},
      {"wide_pooling_window", [] { return pool_graph({1, 512, 512, 1}, 511, 1, kSame, {1, 512, 512, 1}); }, "too much work"},
      {"many_large_tensors",
       [] {
         Graph g;
         // Each tensor holds 1024 x 1024 x 4 floats, 16 MiB, and the input plus four ReLUs makes
         // five of them.
         int x = g.input({1, 1024, 1024, 4});
         for (int i = 0; i < 4; ++i) x = g.op(int(Op::Relu), {x}, "r" + std::to_string(i), {1, 1024, 1024, 4});
         g.output(x);
         return g;
       },
       "makes the network too large"},
      {"reshape_to_an_overflowing_shape",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         // 2^20 x 2^20 x INT32_MAX is about 2^71 elements, more than 64 bits hold.
         int s = g.int32s("shape", {3}, {1 << 20, 1 << 20, INT32_MAX});
         g.output(g.op(int(Op::Reshape), {x, s}, "y", {}));
         return g;
       },
       "is not valid"},
      // Each axis fits, but their product overflows 64 bits.
      {"huge_padding_on_every_axis",
       [] { return pad_graph({1, 4, 4, 2}, {0, 0, 0, 1 << 30, 0, 1 << 30, 0, 1 << 30}, {}); },
       "too large"},
      {"no_output",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         // A graph output that no operation writes; the ReLU's result is not an output.
         g.output(g.tensor("dangling", {1, 4, 4, 2}));
         g.op(int(Op::Relu), {x}, "y", {1, 4, 4, 2});
         return g;
       },
       "'dangling' is not computed"},
      {"no_outputs",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         g.op(int(Op::Relu), {x}, "y", {1, 4, 4, 2});
         return g;
       },
       "has no outputs"},
      {"stride_beyond_the_input",
       [] {
         std::mt19937 rng(1);
         // Stride 5 over an input only 4 wide.
         return conv_graph({{1, 4, 4, 2}, 2, 3, 5, kSame, {1, 1, 1, 2}}, rng);
       },
       "a stride is larger than the input"},
      // Operations that list no output tensor, one for each way the builder names its layers.
      {"convolution_without_output",
       [] {
         std::mt19937 rng(1);
         Graph g = conv_graph({{1, 4, 4, 2}, 2, 3, 1, kSame, {1, 4, 4, 2}}, rng);
         // The convolution keeps its inputs but lists no output tensor.
         g.ops.back().out.clear();
         return g;
       },
       "it has no output"},
      {"reshape_without_output",
       [] {
         Graph g;
         int x = g.input({1, 4, 4, 2});
         g.output(g.op(int(Op::Relu), {x}, "y", {1, 4, 4, 2}));
         g.op(int(Op::Reshape), {x}, "r", {1, 32});
         g.ops.back().out.clear();
         return g;
       },
       "it has no output"},
  };
}

void PrintTo(const BadGraph& c, std::ostream* os) { *os << c.name; }

class BadGraphTest : public testing::TestWithParam<BadGraph> {};

TEST_P(BadGraphTest, FailsNamingTheProblem) {
  try {
    // Construction alone must throw; the expected phrase must appear in the text.
    TfliteModel model(GetParam().make().bytes());
    FAIL() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, BadGraphTest, testing::ValuesIn(bad_graphs()),
                         [](const auto& info) { return info.param.name; });

TEST(TfliteModel, RefusesInputOfAnotherShapeOrType) {
  Graph g = reshape_graph({1, 4, 4, 6}, {1, 48, 2});
  TfliteModel model(g.bytes());
  // Wrong in turn: the width, the channel count, and the element type.
  for (const cv::Mat& wrong : {cv::Mat(4, 5, CV_32FC(6)), cv::Mat(4, 4, CV_32FC3), cv::Mat(4, 4, CV_8UC(6))})
    EXPECT_THROW(model.forward(wrong), std::runtime_error);
  std::vector<float> zeros(4 * 4 * 6);
  // Matching rows, columns, channels and type are accepted.
  EXPECT_NO_THROW(model.forward(cv::Mat(4, 4, CV_32FC(6), zeros.data())));
}

// ---------------------------------------------------------------------------------------------
// The real networks of the bundle the setup assembles.

std::filesystem::path bundle_path() { return test::program_dir() / "models" / "face_landmarker.task"; }

// A function-local static: the bundle is read once and shared by every test. If reading throws,
// the exception reaches the calling test and the next call tries again.
const ModelBundle& bundle() {
  static const ModelBundle b = read_model_bundle(bundle_path());
  return b;
}

// `image` (BGR) resized to the network's input, in RGB, scaled to [lo, hi].
cv::Mat network_input(const TfliteModel& m, const cv::Mat& image, float lo, float hi) {
  cv::Mat rgb, sized, f;
  cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, sized, {m.input().shape[2], m.input().shape[1]}, 0, 0, cv::INTER_AREA);
  sized.convertTo(f, CV_32FC3, (hi - lo) / 255.0, lo);
  return f;
}

cv::Mat photo(const std::string& name) {
  cv::Mat m = cv::imread((test::data_dir() / name).string());
  if (m.empty()) throw std::runtime_error("missing test photo " + name);
  return m;
}

// The astronaut's face, square, with some margin (read off the photo).
const cv::Rect kFace(150, 40, 190, 190);

TEST(RealNetworks, LoadWithTheirDeclaredShapes) {
  TfliteModel detector(bundle().face_detector);
  EXPECT_EQ(detector.input().shape, (Shape{1, 128, 128, 3}));
  ASSERT_EQ(detector.outputs().size(), 2u);
  EXPECT_EQ(detector.outputs()[0].name, "regressors");
  EXPECT_EQ(detector.outputs()[0].shape, (Shape{1, 896, 16}));
  EXPECT_EQ(detector.outputs()[1].name, "classificators");
  EXPECT_EQ(detector.outputs()[1].shape, (Shape{1, 896, 1}));

  TfliteModel landmarks(bundle().face_landmarks);
  EXPECT_EQ(landmarks.input().shape, (Shape{1, 192, 192, 3}));
  ASSERT_EQ(landmarks.outputs().size(), 2u);
  EXPECT_EQ(landmarks.outputs()[0].shape, (Shape{1, 1, 1, 1404}));
  EXPECT_EQ(landmarks.outputs()[1].shape, (Shape{1, 1, 1, 1}));
}

TEST(RealNetworks, MatchTheReferenceOnAPhoto) {
  for (const std::string* bytes : {&bundle().face_detector, &bundle().face_landmarks}) {
    TfliteModel m(*bytes);
    cv::Mat in = network_input(m, photo("astronaut.png")(kFace), -1, 1);
    EXPECT_LT(max_difference(*bytes, std::vector<float>(in.ptr<float>(), in.ptr<float>() + in.total() * 3)), 1e-4);
  }
}

// The 896 anchors of the short-range detector: 16 x 16 cells with 2 anchors, then 8 x 8 with 6,
// row by row. The centre of anchor i in [0, 1] input coordinates.
cv::Point2f anchor_centre(int i) {
  if (i < 512) return {((i / 2) % 16 + 0.5f) / 16, ((i / 2) / 16 + 0.5f) / 16};
  i = (i - 512) / 6;
  return {(i % 8 + 0.5f) / 8, (i / 8 + 0.5f) / 8};
}

TEST(RealNetworks, DetectorFindsTheFaceAndNothingInAFacelessPhoto) {
  TfliteModel detector(bundle().face_detector);
  cv::Mat astronaut = photo("astronaut.png");
  // The face, about a third of a 300 x 300 square cut around it, as a detector input sees it.
  cv::Rect square(95, 0, 300, 300);
  auto outs = detector.forward(network_input(detector, astronaut(square), -1, 1));
  const float* score = outs[1].ptr<float>();
  const float* box = outs[0].ptr<float>();
  int best = static_cast<int>(std::max_element(score, score + 896) - score);
  // The score is a logit; the sigmoid turns it into a probability.
  EXPECT_GT(1 / (1 + std::exp(-score[best])), 0.5f);
  // Box centre = anchor centre + offset in input pixels; the face centre is near (226, 124) in
  // the photo, the face about 90 pixels wide.
  cv::Point2f c = anchor_centre(best) * 128.f + cv::Point2f(box[16 * best], box[16 * best + 1]);
  // The face centre mapped into the 128-pixel input: ((226 - 95) x 128 / 300, 124 x 128 / 300) is
  // about (55.9, 52.9).
  cv::Point2f face((226 - square.x) * 128.f / square.width, (124 - square.y) * 128.f / square.height);
  EXPECT_LT(cv::norm(c - face), 4) << c << " vs " << face;
  // The box's third value is its width: 128 x 90 / 300 = 38.4, give or take 6.
  EXPECT_NEAR(box[16 * best + 2], 128.f * 90 / 300, 6);

  auto none = detector.forward(network_input(detector, photo("coffee.png"), -1, 1));
  const float* s = none[1].ptr<float>();
  // A negative logit means a probability below 0.5.
  EXPECT_LT(*std::max_element(s, s + 896), 0.f);  // no anchor above a probability of 0.5
}

TEST(RealNetworks, LandmarksFollowTheFace) {
  TfliteModel landmarks(bundle().face_landmarks);
  const float size = static_cast<float>(landmarks.input().shape[1]);
  auto outs = landmarks.forward(network_input(landmarks, photo("astronaut.png")(kFace), 0, 1));
  EXPECT_GT(outs[1].at<float>(0), 0.f);  // the face flag is a logit
  const float* p = outs[0].ptr<float>();
  // Points read off the photo: nose tip, outer eye corners.
  for (auto [i, at] : {std::pair{1, cv::Point2f(224, 128)}, {33, cv::Point2f(193, 100)}, {263, cv::Point2f(261, 102)}}) {
    // Each point takes three values, so 1404 values hold 468 points. x and y are in input pixels
    // and are mapped back into the photo through kFace's 190-pixel square.
    cv::Point2f got(kFace.x + p[3 * i] * kFace.width / size, kFace.y + p[3 * i + 1] * kFace.height / size);
    EXPECT_LT(cv::norm(got - at), 8) << "landmark " << i << " at " << got;
  }

  auto none = landmarks.forward(network_input(landmarks, photo("coffee.png"), 0, 1));
  EXPECT_LT(none[1].at<float>(0), 0.f);
}

// ---------------------------------------------------------------------------------------------
// Damaged files must fail with a text, never crash or hang.

TEST(DamagedFiles, FailWithAText) {
  const std::string good = bundle().face_detector;
  // An empty file, the identifier alone, eight zero bytes, a 12-byte file with a correct
  // identifier but no valid tables, and the real detector with its identifier changed.
  for (const std::string& bytes : {std::string(), std::string("TFL3"), std::string(8, '\0'),
                                   std::string("\x08\0\0\0TFL3\xff\xff\xff\x7f", 12), good.substr(0, 4) + "TFL2" + good.substr(8)}) {
    try {
      TfliteModel m(bytes);
      ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("not a valid .tflite network"), std::string::npos) << e.what();
    }
  }
}

// Loads `bytes`, accepting success or a std::runtime_error; anything else is a fault.
bool loads(const std::string& bytes) {
  try {
    TfliteModel m(bytes);
    return true;
  } catch (const std::runtime_error& e) {
    // Requires a descriptive text rather than a bare or empty message.
    EXPECT_GT(std::strlen(e.what()), 20u);
    return false;
  }
}

TEST(DamagedFiles, TruncationsAndFlippedBytesNeverCrash) {
  const std::string good = bundle().face_detector;
  // The step grows by a third each time (0, 1, 2, 3, 5, 7, 10, 14, ...), so prefixes of every
  // scale are tried without loading the file once per byte. No prefix may load.
  for (size_t n = 0; n < good.size(); n += 1 + n / 3) EXPECT_FALSE(loads(good.substr(0, n))) << n;

  // The FlatBuffer's structure sits in the first and last few kilobytes (weights between); flip
  // bytes there most often.
  std::mt19937 rng(11);
  // `edge` draws within 4096 bytes of either end of the file.
  std::uniform_int_distribution<size_t> anywhere(0, good.size() - 1), edge(0, 4095);
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int k = 0; k < 1 + round % 4; ++k) {
      // Rounds cycle through anywhere, the start and the end, flipping one to four single bits.
      size_t at = round % 3 == 0 ? anywhere(rng) : round % 3 == 1 ? edge(rng) : good.size() - 1 - edge(rng);
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    }
    loaded += loads(bytes);
  }
  // Recorded rather than checked, because a flipped weight byte can still leave a valid file.
  RecordProperty("loaded_after_flips", loaded);
}

// ---------------------------------------------------------------------------------------------
// The bundle archive.

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members, const std::filesystem::path& at) {
  zip_t* z = test::open_zip(at, ZIP_CREATE | ZIP_TRUNCATE);
  for (const auto& [name, bytes] : members) {
    // The buffer is read only when zip_close runs, so each member's bytes must outlive that call;
    // `members` is owned by the caller.
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return test::read_file(at);
}

TEST(ModelBundle, ReadsBothNetworks) {
  const ModelBundle& b = bundle();
  for (const std::string* n : {&b.face_detector, &b.face_landmarks}) {
    // More than 100000 bytes and the .tflite identifier at bytes 4 to 7 show that a real network
    // was read.
    ASSERT_GT(n->size(), 100000u);
    EXPECT_EQ(n->substr(4, 4), "TFL3");
  }
}

TEST(ModelBundle, FailuresNameTheFileAndTheProblem) {
  test::TempDir dir;
  // Never created, so reading fails before any archive parsing.
  const auto missing = dir.path() / "nothing.task";
  const auto text = dir.path() / "text.task";
  const auto partial = dir.path() / "partial.task";
  const auto damaged = dir.path() / "damaged.task";
  test::write_file(text, "this is not an archive");
  zip_of({{"face_detector.tflite", "detector"}}, partial);
  std::string zip = zip_of({{"face_detector.tflite", "detector bytes"}, {"face_landmarks_detector.tflite", "landmark bytes"}}, damaged);
  // The member is stored, so its bytes are found as written. One changed letter no longer matches
  // the CRC-32 written when the archive was made.
  zip[zip.find("landmark bytes")] = 'L';  // the stored checksum no longer fits
  test::write_file(damaged, zip);

  struct Case {
    std::filesystem::path path;
    std::string says;
  };
  for (const Case& c : {Case{missing, "cannot be read"}, Case{text, "not a model bundle"},
                        Case{partial, "has no face_landmarks_detector.tflite"},
                        Case{damaged, "face_landmarks_detector.tflite is damaged"}}) {
    try {
      read_model_bundle(c.path);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      // The text must name the file as well as the problem.
      EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace zandolo
