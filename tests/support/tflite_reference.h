// A plain NHWC interpreter of .tflite graphs that follows TFLite's own layout and padding
// rules, to check the network engine against, operation by operation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "net/tflite_model.h"
#include "net/tflite_reader.h"
#include "tflite_graphs.h"

namespace zandolo::tflite_test {

// The reference: each operation as a plain loop over NHWC data, with TFLite's padding rules.

struct Data {
  // One tensor of the reference run: float tensors keep their values in v, int32 tensors (such as
  // Pad's amounts) keep theirs in ints, and the other vector stays empty.
  Shape shape;
  std::vector<float> v;
  std::vector<int> ints;
};

// Applies a fused activation to one value; any activation not listed, None included, leaves the
// value unchanged.
inline float activate(float x, tflite::Activation a) {
  switch (a) {
    case tflite::Activation::Relu: return std::max(0.f, x);
    case tflite::Activation::Relu6: return std::clamp(x, 0.f, 6.f);
    case tflite::Activation::ReluN1To1: return std::clamp(x, -1.f, 1.f);
    case tflite::Activation::Tanh: return std::tanh(x);
    default: return x;
  }
}

// Output size and padding before along one axis.
inline std::pair<int, int> out_and_pad(int in, int k, int s, int d, tflite::Padding p) {
  // span is the dilated kernel extent. Valid padding fits windows wholly inside the input, while
  // Same gives ceil(in / s) outputs and puts the smaller half of the total padding before, so an
  // odd pixel goes after: in 4, k 3, s 2 gives 2 outputs, total padding 1, 0 before.
  int span = (k - 1) * d + 1;
  if (p == tflite::Padding::Valid) return {(in - span) / s + 1, 0};
  int out = (in + s - 1) / s;
  return {out, std::max(0, (out - 1) * s + span - in) / 2};
}

// Computes convolution, depthwise convolution or, when w is null, max pooling over NHWC data.
// Convolution weights are read as [out][kh][kw][in] and depthwise ones as [1][kh][kw][oc], where
// output channel oo reads input channel oo / (oc / c): with 3 input and 6 output channels, outputs
// 0 and 1 both read channel 0.
inline Data window_op(const tflite::Operator& op, const Data& x, const Data* w, const Data* b, bool depthwise) {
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
          // Pooling starts from minus infinity and convolution from the bias or 0; taps that land
          // in the padding are skipped below, which for convolution is the same as zero padding.
          float acc = pool ? -INFINITY : (b ? b->v[oo] : 0.f);
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              int iy = yy * o.stride_h - pt + ky * o.dilation_h, ix = xx * o.stride_w - pl + kx * o.dilation_w;
              if (iy < 0 || iy >= h || ix < 0 || ix >= wd) continue;
              const float* px = &x.v[((static_cast<size_t>(b0) * h + iy) * wd + ix) * c];
              if (pool) {
                acc = std::max(acc, px[oo]);
              } else if (depthwise) {
                acc += px[oo / (oc / c)] * w->v[(ky * kw + kx) * oc + oo];
              } else {
                for (int i = 0; i < c; ++i) acc += px[i] * w->v[((oo * kh + ky) * kw + kx) * c + i];
              }
            }
          y.v[((static_cast<size_t>(b0) * oh + yy) * ow + xx) * oc + oo] = activate(acc, o.activation);
        }
  return y;
}

// Loads constant buffers (type 0 as float32, type 2 as int32, four bytes per value), then runs the
// operators in stored order, each writing its first output tensor. Returns copies of the graph
// outputs in declared order.
inline std::vector<Data> run_reference(const tflite::Model& m, const std::vector<float>& input) {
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
  // Only the first graph input is fed, taken as flat NHWC values.
  t[m.inputs[0]].v = input;
  for (const tflite::Operator& op : m.operators) {
    auto in = [&](size_t k) -> const Data& { return t[op.inputs[k]]; };
    Data& y = t[op.outputs[0]];
    // Kept because most cases below copy in(0) whole, shape included; it is put back after the
    // switch.
    const Shape declared = y.shape;
    switch (static_cast<Op>(op.code)) {
      case Op::Dequantize: {
        const tflite::Tensor& src = m.tensors[op.inputs[0]];
        // Reads the source tensor's raw bytes as float16 without copying, then widens them to
        // float32.
        cv::Mat half(1, static_cast<int>(src.data.size() / 2), CV_16F, const_cast<uint8_t*>(src.data.data())), f;
        half.convertTo(f, CV_32F);
        y.v.assign(f.ptr<float>(), f.ptr<float>() + f.total());
        break;
      }
      case Op::Conv2d:
      case Op::DepthwiseConv2d:
        y = window_op(op, in(0), &in(1), op.inputs.size() > 2 ? &in(2) : nullptr, op.code == int(Op::DepthwiseConv2d));
        break;
      case Op::MaxPool2d: y = window_op(op, in(0), nullptr, nullptr, false); break;
      case Op::Add:
        y = in(0);
        // There is no broadcasting: both inputs are walked by the same flat index.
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
        for (size_t a = 0; a < r; ++a) y.shape[a] += p[2 * a] + p[2 * a + 1];
        y.v.assign(count(y.shape), 0.f);
        for (size_t i = 0; i < x.v.size(); ++i) {
          // Splits flat index i into coordinates from the last axis, shifts each by its
          // before-padding and relinearises with the output's strides: shape {2, 3} padded by {1,
          // 0, 0, 2} becomes {3, 5}, and i = 4, at (1, 1), lands at (2, 1), index 11.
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
        const int axis = op.options.axis < 0 ? op.options.axis + r : op.options.axis;
        size_t outer = 1;
        // outer counts the slices before the axis; each slice appends every input's matching chunk
        // in input order, so joining 1x2x2x3 and 1x2x2x1 on axis 3 gives four slices of 3 + 1
        // values.
        for (int a = 0; a < axis; ++a) outer *= in(0).shape[a];
        y.v.clear();
        for (size_t o = 0; o < outer; ++o)
          for (size_t k = 0; k < op.inputs.size(); ++k) {
            size_t chunk = in(k).v.size() / outer;
            y.v.insert(y.v.end(), in(k).v.begin() + o * chunk, in(k).v.begin() + (o + 1) * chunk);
          }
        for (int a = 0; a < r; ++a) EXPECT_EQ(y.shape[a], declared[a]);
        break;
      }
      // An unknown operator records a non-fatal failure and leaves its output tensor as loaded.
      default: ADD_FAILURE() << "the reference lacks " << tflite::op_name(op);
    }
    // Pad keeps its computed shape only when the graph declares none.
    if (!declared.empty()) y.shape = declared;
  }
  std::vector<Data> outs;
  for (int o : m.outputs) outs.push_back(t[o]);
  return outs;
}

// Runs `bytes` through TfliteModel and the reference on the same input; returns the largest
// difference relative to the largest reference value (at least 1).
inline double max_difference(const std::string& bytes, const std::vector<float>& input) {
  TfliteModel model(bytes);
  // Wraps the caller's vector with the engine's input shape, without copying, so input must hold
  // exactly that many values.
  cv::Mat in(static_cast<int>(model.input().shape.size()), model.input().shape.data(), CV_32F,
             const_cast<float*>(input.data()));
  std::vector<cv::Mat> got = model.forward(in);
  tflite::Model parsed = tflite::read_model({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::vector<Data> want = run_reference(parsed, input);
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t k = 0; k < got.size() && k < want.size(); ++k) {
    EXPECT_EQ(Shape(got[k].size.p, got[k].size.p + got[k].dims), want[k].shape) << "output " << k;
    EXPECT_EQ(model.outputs()[k].shape, want[k].shape);
    // A count mismatch returns infinity at once, which fails any tolerance the caller checks.
    if (got[k].total() != want[k].v.size()) return INFINITY;
    // The scale is at least 1, so small outputs are compared absolutely: an error of 0.05 against
    // a largest value of 50 counts as 0.001.
    double scale = 1;
    for (float v : want[k].v) scale = std::max(scale, std::abs(double(v)));
    const float* g = got[k].ptr<float>();
    for (size_t i = 0; i < want[k].v.size(); ++i) worst = std::max(worst, std::abs(g[i] - want[k].v[i]) / scale);
  }
  return worst;
}

}  // namespace zandolo::tflite_test
