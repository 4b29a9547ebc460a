#include "net/tflite_layers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include "kernels/kernels.h"

namespace zandolo::tflite {
namespace {

// The maxima of the 2 x 2 windows of rows a and a + w, for ow windows side by side.
void halve_row(const float* a, int w, float* dst, int ow) {
  const float* b = a + w;
  for (int x = 0; x < ow; ++x) dst[x] = std::max(std::max(a[2 * x], a[2 * x + 1]), std::max(b[2 * x], b[2 * x + 1]));
}

// How many stripes to cut a layer's `work` into, where `per_stripe` is about 20 microseconds of
// it. Handing a stripe to another thread costs some 10 microseconds with OpenCV's thread pool, so
// finer stripes, or splitting a smaller layer at all, makes two threads slower than one.
double stripes(double work, double per_stripe, int tasks) {
  return std::clamp(std::floor(work / per_stripe), 1.0, static_cast<double>(std::max(tasks, 1)));
}

// Units of work in about 20 microseconds on one core: multiply-adds of the blocked product,
// taps of the stencils, elements of a sum.
constexpr double kMacsPerStripe = 240000, kTapsPerStripe = 140000, kSumsPerStripe = 32000;

// The weight matrix w (out_c x in_c) laid out for kernels().pointwise_product.
std::vector<float> packed(const cv::Mat& w) {
  CV_Assert(w.type() == CV_32F && w.isContinuous());
  return pack_weights(w.ptr<float>(), w.rows, w.cols);
}

// The activation a product layer takes in: ReLUs, leaky or parametric ones, become slopes applied
// in registers; any other runs over the output afterwards.
class ProductActivation {
 public:
  bool set(const cv::Ptr<cv::dnn::ActivationLayer>& layer, int channels) {
    slopes_.clear();
    other_.release();
    if (layer.empty()) return false;
    if (const auto* relu = dynamic_cast<const cv::dnn::ReLULayer*>(layer.get())) {
      slopes_.assign(channels, relu->negativeSlope);
    } else if (const auto* prelu = dynamic_cast<const cv::dnn::ChannelsPReLULayer*>(layer.get());
               prelu && prelu->blobs.size() == 1 && prelu->blobs[0].total() == static_cast<size_t>(channels)) {
      const float* a = prelu->blobs[0].ptr<float>();
      slopes_.assign(a, a + channels);
    } else {
      other_ = layer;
    }
    return true;
  }

  const float* slopes() const { return slopes_.empty() ? nullptr : slopes_.data(); }

  // Pixels [p0, p1) of every one of `channels` planes `plane` floats apart from `y`.
  void finish(float* y, size_t p0, size_t p1, size_t plane, int channels) const {
    if (other_) other_->forwardSlice(y + p0, y + p0, static_cast<int>(p1 - p0), plane, 0, channels);
  }

 private:
  std::vector<float> slopes_;
  cv::Ptr<cv::dnn::ActivationLayer> other_;
};

// What the window layers share: kernel size, strides, dilations and zero padding from their
// LayerParams, and a loop over output planes spread over OpenCV's threads.
class WindowLayer : public cv::dnn::Layer {
 protected:
  explicit WindowLayer(const cv::dnn::LayerParams& p) : Layer(p) {
    kh_ = p.get<int>("kernel_h"), kw_ = p.get<int>("kernel_w");
    sy_ = p.get<int>("stride_h"), sx_ = p.get<int>("stride_w");
    dy_ = p.get<int>("dilation_h", 1), dx_ = p.get<int>("dilation_w", 1);
    pt_ = p.get<int>("pad_t"), pb_ = p.get<int>("pad_b"), pl_ = p.get<int>("pad_l"), pr_ = p.get<int>("pad_r");
  }

  cv::dnn::MatShape out_shape(const cv::dnn::MatShape& in, int channels) const {
    CV_Assert(in.size() == 4);
    return {in[0], channels, (in[2] + pt_ + pb_ - (kh_ - 1) * dy_ - 1) / sy_ + 1,
            (in[3] + pl_ + pr_ - (kw_ - 1) * dx_ - 1) / sx_ + 1};
  }

  // Calls plane(input, output, n, c) for every output plane c of every image n.
  template <typename Plane>
  void each_plane(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, Plane plane) const {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const cv::Mat& x = in[0];
    cv::Mat& y = out[0];
    const int planes = y.size[0] * y.size[1];
    const double n = stripes(static_cast<double>(y.total()) * kh_ * kw_, kTapsPerStripe, planes);
    cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) plane(x, y, i / y.size[1], i % y.size[1]);
    }, n);
  }

  int kh_, kw_, sy_, sx_, dy_, dx_, pt_, pb_, pl_, pr_;
};

// OpenCV's own convolution treats a depthwise layer as one tiny matrix product per channel,
// which costs microseconds per channel; this runs each output plane as a plain stencil.
class DepthwiseConv : public WindowLayer {
 public:
  explicit DepthwiseConv(const cv::dnn::LayerParams& p) : WindowLayer(p) {
    CV_Assert(blobs.size() >= 2 && blobs[0].cols == kh_ * kw_ && blobs[1].total() == static_cast<size_t>(blobs[0].rows));
  }
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<DepthwiseConv>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(in.size() == 1 && in[0].size() == 4 && blobs[0].rows % in[0][1] == 0);
    out.assign(1, out_shape(in[0], blobs[0].rows));
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    each_plane(inputs, outputs, [this](const cv::Mat& x, cv::Mat& y, int n, int o) {
      const int per_input = y.size[1] / x.size[1];
      thread_local std::vector<float> padded, work;
      const int oh = y.size[2];
      plane_rows(x.ptr<float>(n, o / per_input), x.size[2], x.size[3], 0, oh, o, y.ptr<float>(n, o), y.size[3], padded,
                 work);
    });
  }

 protected:
  // Output rows [r0, r1) of channel o, from the input plane `src` (h x w) of that channel, into
  // `dst` (ow floats a row).
  void plane_rows(const float* src, int h, int w, int r0, int r1, int o, float* dst, int ow, std::vector<float>& padded,
                  std::vector<float>& work) const {
    const bool same3x3 = kh_ == 3 && kw_ == 3 && sy_ == 1 && sx_ == 1 && dy_ == 1 && dx_ == 1 && pt_ == 1 &&
                         pb_ == 1 && pl_ == 1 && pr_ == 1;
    const float* k = blobs[0].ptr<float>(o);
    const float bias = blobs[1].ptr<float>()[o];
    if (same3x3 && ow >= kLongRow) return rows3x3(src, h, w, r0, r1, k, bias, dst, work);
    if (kh_ == 3 && kw_ == 3 && sx_ == 2 && pl_ == 0) {
      // Each input row split into its even and odd columns as it is read, the border added
      // after them: no padded copy first.
      const int phase_w = (w + pr_ + 1) / 2;
      const int y0 = r0 * sy_, y1 = (r1 - 1) * sy_ + 2 * dy_ + 1;
      padded.resize(static_cast<size_t>(y1 - y0) * 2 * phase_w);
      float* out = padded.data();
      for (int yy = y0; yy < y1; ++yy, out += 2 * phase_w) {
        const int iy = yy - pt_;
        if (iy < 0 || iy >= h) {
          std::fill_n(out, 2 * phase_w, 0.f);
          continue;
        }
        kernels().column_split(src + static_cast<size_t>(iy) * w, w, out, out + phase_w);
        std::fill(out + (w + 1) / 2, out + phase_w, 0.f);
        std::fill(out + phase_w + w / 2, out + 2 * phase_w, 0.f);
      }
      return strided3x3(padded.data(), phase_w, dst, r1 - r0, ow, k, bias);
    }
    const int y0 = r0 * sy_, y1 = (r1 - 1) * sy_ + (kh_ - 1) * dy_ + 1;  // padded rows read
    pad_rows(src, h, w, y0, y1, padded);
    plane(padded.data(), w + pl_ + pr_, y1 - y0, dst, r1 - r0, ow, o, work);
  }

 private:
  // Output rows this long are worth a run each, straight from the input into the output.
  static constexpr int kLongRow = 32;

  // The networks' 3 x 3 kernel at stride 1 with one zero all round, on rows of at least kLongRow:
  // no padded copy of the input and no copy of the output. Rows above and below the input read
  // a row of zeros; the first and last column, which reach into the border, are summed apart.
  void rows3x3(const float* src, int h, int w, int r0, int r1, const float* k, float bias, float* dst,
               std::vector<float>& zeros) const {
    zeros.assign(w, 0.f);
    for (int oy = r0; oy < r1; ++oy, dst += w) {
      const float* row[3];
      for (int ky = 0; ky < 3; ++ky) {
        const int iy = oy - 1 + ky;
        row[ky] = iy >= 0 && iy < h ? src + static_cast<size_t>(iy) * w : zeros.data();
      }
      const float* p[9];
      for (int t = 0; t < 9; ++t) p[t] = row[t / 3] + t % 3;
      kernels().stencil_row(p, k, bias, dst + 1, w - 2);
      float first = bias, last = bias;
      for (int ky = 0; ky < 3; ++ky) {
        first += k[3 * ky + 1] * row[ky][0] + k[3 * ky + 2] * row[ky][1];
        last += k[3 * ky] * row[ky][w - 2] + k[3 * ky + 1] * row[ky][w - 1];
      }
      dst[0] = first, dst[w - 1] = last;
    }
  }

  // Rows [y0, y1) of the input plane inside its zero border, counted from the border's top, so
  // that no tap needs a bounds check.
  void pad_rows(const float* src, int h, int w, int y0, int y1, std::vector<float>& dst) const {
    const size_t pw = static_cast<size_t>(w) + pl_ + pr_;
    dst.assign(pw * (y1 - y0), 0.f);
    for (int yy = std::max(y0, pt_); yy < std::min(y1, h + pt_); ++yy)
      std::copy_n(src + static_cast<size_t>(yy - pt_) * w, w, dst.data() + (yy - y0) * pw + pl_);
  }

  void plane(const float* src, int pw, int ph, float* dst, int oh, int ow, int o, std::vector<float>& work) const {
    const float* k = blobs[0].ptr<float>(o);
    const float bias = blobs[1].ptr<float>()[o];
    if (kh_ == 3 && kw_ == 3) return plane3x3(src, pw, ph, dst, oh, ow, k, bias, work);
    for (int oy = 0; oy < oh; ++oy) {
      float* row = dst + static_cast<size_t>(oy) * ow;
      const float* top = src + static_cast<size_t>(oy) * sy_ * pw;
      std::fill(row, row + ow, bias);
      for (int ky = 0; ky < kh_; ++ky)
        for (int kx = 0; kx < kw_; ++kx) {
          const float wt = k[ky * kw_ + kx];
          const float* p = top + static_cast<size_t>(ky) * dy_ * pw + static_cast<size_t>(kx) * dx_;
          for (int xx = 0; xx < ow; ++xx) row[xx] += wt * p[static_cast<size_t>(xx) * sx_];
        }
    }
  }

  // The networks' usual kernel, from the padded plane (pw x ph floats).
  void plane3x3(const float* src, int pw, int ph, float* dst, int oh, int ow, const float* k, float bias,
                std::vector<float>& work) const {
    const float* p[9];
    if (sx_ == 1 && sy_ == 1) {
      // Output rows pw apart read input rows pw apart: the whole plane is one run, its rows
      // then closed up to ow floats. The runs of short rows would cost more than the columns
      // computed in between.
      const size_t n = static_cast<size_t>(oh - 1) * pw + ow;
      for (int t = 0; t < 9; ++t) p[t] = src + static_cast<size_t>(t / 3) * dy_ * pw + static_cast<size_t>(t % 3) * dx_;
      work.resize(n);
      kernels().stencil_row(p, k, bias, work.data(), static_cast<int>(n));
      for (int oy = 0; oy < oh; ++oy)
        std::copy_n(work.data() + static_cast<size_t>(oy) * pw, ow, dst + static_cast<size_t>(oy) * ow);
      return;
    }
    // Strided: each padded row as sx_ rows of phase_w floats, phase r holding columns r, r + sx_,
    // ..., so that every tap of an output row reads one run side by side.
    const int phase_w = (pw + sx_ - 1) / sx_;
    const float* rows = src;
    if (sx_ > 1) {
      work.resize(static_cast<size_t>(ph) * sx_ * phase_w);
      float* out = work.data();
      for (int yy = 0; yy < ph; ++yy, out += sx_ * phase_w) {
        const float* row = src + static_cast<size_t>(yy) * pw;
        if (sx_ == 2) {
          kernels().column_split(row, pw, out, out + phase_w);
          continue;
        }
        for (int r = 0; r < sx_; ++r)
          for (int j = 0; r + j * sx_ < pw; ++j) out[r * phase_w + j] = row[r + j * sx_];
      }
      rows = work.data();
    }
    strided3x3(rows, phase_w, dst, oh, ow, k, bias);
  }

  // Output rows one by one from padded rows split into sx_ phases of phase_w floats each.
  void strided3x3(const float* rows, int phase_w, float* dst, int oh, int ow, const float* k, float bias) const {
    const size_t row_step = static_cast<size_t>(sx_) * phase_w;
    size_t at[9];  // where each tap reads for output row 0
    for (int t = 0; t < 9; ++t) {
      const int ix = (t % 3) * dx_;
      at[t] = static_cast<size_t>(t / 3) * dy_ * row_step + static_cast<size_t>(ix % sx_) * phase_w + ix / sx_;
    }
    const float* p[9];
    for (int oy = 0; oy < oh; ++oy) {
      const float* top = rows + static_cast<size_t>(oy) * sy_ * row_step;
      for (int t = 0; t < 9; ++t) p[t] = top + at[t];
      kernels().stencil_row(p, k, bias, dst + static_cast<size_t>(oy) * ow, ow);
    }
  }
};

// OpenCV's convolution runs a 1 x 1 kernel over few channels at a fraction of the processor's
// speed; this one is the matrix product in register blocks, over stripes of pixels. A second
// input, when connected, is added to the product before the activation: the residual sum that
// follows these convolutions, done while the output is still in registers.
class PointwiseConv : public cv::dnn::Layer {
 public:
  explicit PointwiseConv(const cv::dnn::LayerParams& p) : Layer(p) {
    CV_Assert(blobs.size() == 2 && blobs[0].dims == 2 && blobs[1].total() == static_cast<size_t>(blobs[0].rows));
    weights_ = packed(blobs[0]);
  }
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<PointwiseConv>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(!in.empty() && in.size() <= 2 && in[0].size() == 4 && in[0][1] == blobs[0].cols);
    out.assign(1, {in[0][0], blobs[0].rows, in[0][2], in[0][3]});
    CV_Assert(in.size() == 1 || (in[1].size() == 4 && in[1][0] == out[0][0] && in[1][1] <= out[0][1] &&
                                 in[1][2] == out[0][2] && in[1][3] == out[0][3]));
    return false;
  }

  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    return activation_.set(layer, blobs[0].rows);
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const cv::Mat &x = in[0], &y = out[0];
    const int in_c = x.size[1], out_c = y.size[1], sum_c = in.size() > 1 ? in[1].size[1] : 0;
    const size_t plane = static_cast<size_t>(y.size[2]) * y.size[3];
    const int blocks = static_cast<int>((plane + 31) / 32);
    const int tasks = y.size[0] * blocks;
    const float *w = weights_.data(), *bias = blobs[1].ptr<float>();
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
      for (int t = r.start; t < r.end;) {
        // Consecutive blocks of one image run as one range, for the kernel's own blocking.
        const int n = t / blocks, b0 = t % blocks, b1 = std::min(blocks, b0 + (r.end - t));
        const size_t p0 = 32 * static_cast<size_t>(b0), p1 = std::min(plane, 32 * static_cast<size_t>(b1));
        const float* src = x.ptr<float>(n);
        const float* sum = in.size() > 1 ? in[1].ptr<float>(n) : nullptr;
        float* dst = const_cast<float*>(y.ptr<float>(n));
        kernels().pointwise_product(w, bias, src, plane, sum, sum_c, plane, activation_.slopes(), dst, in_c, out_c,
                                    plane, p0, p1);
        activation_.finish(dst, p0, p1, plane, out_c);
        t += b1 - b0;
      }
    }, stripes(static_cast<double>(y.total()) * in_c, kMacsPerStripe, tasks));
  }

 private:
  std::vector<float> weights_;  // blobs[0] packed for the kernels
  ProductActivation activation_;
};

// A depthwise convolution and the 1 x 1 convolution that alone reads it, as in every block of
// these networks. Each task takes a band of output rows: the stencil for every channel into a
// buffer that stays in cache, then the product. The depthwise output never goes to memory, and
// the pair is handed to threads once.
class SeparableConv : public DepthwiseConv {
 public:
  explicit SeparableConv(const cv::dnn::LayerParams& p) : DepthwiseConv(p) {
    CV_Assert(blobs.size() == 4 && blobs[2].dims == 2 && blobs[2].cols == blobs[0].rows &&
              blobs[3].total() == static_cast<size_t>(blobs[2].rows));
    weights_ = packed(blobs[2]);
  }
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<SeparableConv>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(!in.empty() && in.size() <= 2 && in[0].size() == 4 && blobs[0].rows % in[0][1] == 0);
    cv::dnn::MatShape y = out_shape(in[0], blobs[0].rows);
    y[1] = blobs[2].rows;
    out.assign(1, y);
    const bool same = in.size() > 1 && in[1].size() == 4 && in[1][2] == y[2] && in[1][3] == y[3];
    const bool twice = in.size() > 1 && in[1].size() == 4 && in[1][2] == 2 * y[2] && in[1][3] == 2 * y[3];
    CV_Assert(in.size() == 1 || ((same || twice) && in[1][0] == y[0] && in[1][1] <= y[1]));
    return false;
  }

  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    return activation_.set(layer, blobs[2].rows);
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const cv::Mat &x = in[0], &y = out[0];
    const int mid_c = blobs[0].rows, per_input = mid_c / x.size[1], out_c = y.size[1];
    const int sum_c = in.size() > 1 ? in[1].size[1] : 0;
    const int oh = y.size[2], ow = y.size[3];
    const bool pooled = sum_c && in[1].size[2] == 2 * oh;
    const size_t plane = static_cast<size_t>(oh) * ow;
    const double work = static_cast<double>(plane) * y.size[0] * mid_c * (out_c + kh_ * kw_);
    // Bands of at most kBandFloats of depthwise output, as many for each thread that the work is
    // worth handing out to, and no more: every band pads its rows and starts each channel anew.
    const int shares = static_cast<int>(stripes(work, kMacsPerStripe, cv::getNumThreads()));
    const int fit = std::clamp(static_cast<int>(kBandFloats / (static_cast<size_t>(mid_c) * ow)), 1, oh);
    const int per_share = ((oh + fit - 1) / fit + shares - 1) / shares;
    const int band = std::max(1, (oh + shares * per_share - 1) / (shares * per_share));
    const int bands = (oh + band - 1) / band, tasks = y.size[0] * bands;
    const float *w = weights_.data(), *bias = blobs[3].ptr<float>();
    cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& r) {
      thread_local std::vector<float> mid, padded, scratch, pool;
      for (int t = r.start; t < r.end; ++t) {
        const int n = t / bands, r0 = t % bands * band, r1 = std::min(oh, r0 + band);
        const size_t p0 = static_cast<size_t>(r0) * ow, pixels = static_cast<size_t>(r1 - r0) * ow;
        mid.resize(pixels * mid_c);
        for (int c = 0; c < mid_c; ++c)
          plane_rows(x.ptr<float>(n, c / per_input), x.size[2], x.size[3], r0, r1, c, mid.data() + c * pixels, ow,
                     padded, scratch);
        const float* sum = sum_c ? in[1].ptr<float>(n) + p0 : nullptr;
        size_t sum_step = plane;
        if (pooled) {
          // The band's rows of the 2 x 2 maxima of a term twice the output's size.
          pool.resize(pixels * sum_c);
          for (int c = 0; c < sum_c; ++c)
            for (int oy = r0; oy < r1; ++oy)
              halve_row(in[1].ptr<float>(n, c, 2 * oy), 2 * ow, pool.data() + c * pixels + (oy - r0) * ow, ow);
          sum = pool.data(), sum_step = pixels;
        }
        float* dst = const_cast<float*>(y.ptr<float>(n));
        kernels().pointwise_product(w, bias, mid.data(), pixels, sum, sum_c, sum_step, activation_.slopes(),
                                    dst + p0, mid_c, out_c, plane, 0, pixels);
        activation_.finish(dst, p0, p0 + pixels, plane, out_c);
      }
    }, stripes(work, kMacsPerStripe, tasks));
  }

 private:
  // Floats of depthwise output a band holds at most: with the product's weights and output, it
  // stays within the second-level cache of any processor in use.
  static constexpr size_t kBandFloats = 32768;

  std::vector<float> weights_;  // blobs[2] packed for the kernels
  ProductActivation activation_;
};

// Any other convolution: the input windows of a stripe of pixels laid out as columns, one row
// per weight, then the same blocked product. OpenCV's convolution spends several times longer
// on the networks' first layer, a 3 x 3 or 5 x 5 kernel over the three colour planes.
class Convolution : public WindowLayer {
 public:
  explicit Convolution(const cv::dnn::LayerParams& p) : WindowLayer(p) {
    CV_Assert(blobs.size() == 2 && blobs[0].dims == 2 && blobs[0].cols % (kh_ * kw_) == 0 &&
              blobs[1].total() == static_cast<size_t>(blobs[0].rows));
    weights_ = packed(blobs[0]);
  }
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<Convolution>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(in.size() == 1 && in[0].size() == 4 && in[0][1] * kh_ * kw_ == blobs[0].cols);
    out.assign(1, out_shape(in[0], blobs[0].rows));
    return false;
  }

  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    return activation_.set(layer, blobs[0].rows);
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const cv::Mat &x = in[0], &y = out[0];
    const int taps = blobs[0].cols, out_c = y.size[1], ow = y.size[3];
    const size_t plane = static_cast<size_t>(y.size[2]) * ow;
    const int chunks = static_cast<int>((plane + kChunk - 1) / kChunk);
    const float *w = weights_.data(), *bias = blobs[1].ptr<float>();
    const int in_w = x.size[3], phase_w = (in_w + sx_ - 1) / sx_;
    for (int n = 0; n < y.size[0]; ++n) {
      const float* src = x.ptr<float>(n);
      if (sx_ > 1) {
        split_phases(src, x.size[1] * x.size[2], in_w, phase_w);
        src = phases_.data();
      }
      float* dst = const_cast<float*>(y.ptr<float>(n));
      cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        thread_local std::vector<float> columns;
        columns.resize(static_cast<size_t>(taps) * kChunk);
        for (int c = r.start; c < r.end; ++c) {
          const size_t p0 = kChunk * static_cast<size_t>(c), p1 = std::min(plane, p0 + kChunk);
          gather(src, x.size[1], x.size[2], in_w, phase_w, ow, p0, p1, columns.data());
          kernels().pointwise_product(w, bias, columns.data(), kChunk, nullptr, 0, 0, activation_.slopes(),
                                      dst + p0, taps, out_c, plane, 0, p1 - p0);
          activation_.finish(dst, p0, p1, plane, out_c);
        }
      }, stripes(static_cast<double>(y.total()) * taps, kMacsPerStripe, chunks));
    }
  }

 private:
  // Output pixels gathered at a time: their columns stay in the first-level cache.
  static constexpr size_t kChunk = 256;

  std::vector<float> weights_;  // blobs[0] packed for the kernels
  std::vector<float> phases_;   // the input split by split_phases, during forward()

  // Each input row of `rows` (w floats) as sx_ rows of phase_w floats: phase r holds columns r,
  // r + sx_, r + 2 sx_ ..., so that what one tap reads for a run of output pixels lies side by side.
  // Spread over threads: at the networks' first layer the input is the largest tensor of all.
  void split_phases(const float* src, int rows, int w, int phase_w) {
    phases_.resize(static_cast<size_t>(rows) * sx_ * phase_w);
    float* phases = phases_.data();
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        const float* row = src + static_cast<size_t>(i) * w;
        float* out = phases + static_cast<size_t>(i) * sx_ * phase_w;
        if (sx_ == 2) {
          kernels().column_split(row, w, out, out + phase_w);
          continue;
        }
        for (int p = 0; p < sx_; ++p)
          for (int j = 0; p + j * sx_ < w; ++j) out[p * phase_w + j] = row[p + j * sx_];
      }
    }, stripes(static_cast<double>(rows) * w, kSumsPerStripe, rows));
  }

  // Row (c, ky, kx) of `columns` (kChunk floats each) holds, for each output pixel in [p0, p1),
  // the input value under that tap, zero outside the input. `src` holds the input rows split
  // into phases of phase_w floats (at stride 1 the rows themselves).
  void gather(const float* src, int channels, int h, int w, int phase_w, int ow, size_t p0, size_t p1,
              float* columns) const {
    float* row = columns;
    for (int c = 0; c < channels; ++c)
      for (int ky = 0; ky < kh_; ++ky)
        for (int kx = 0; kx < kw_; ++kx, row += kChunk) {
          // Output columns [x0, x1) read inside the input; those before and after read zeros.
          // Output column ox reads input column ox sx_ + shift, column ox + q of phase r.
          const int shift = kx * dx_ - pl_;
          const int x0 = std::clamp((-shift + sx_ - 1) / sx_, 0, ow);
          const int x1 = std::clamp((w - shift + sx_ - 1) / sx_, x0, ow);
          const int r = (shift % sx_ + sx_) % sx_, q = (shift - r) / sx_;
          const float* in = src + static_cast<size_t>(c) * h * sx_ * phase_w + static_cast<size_t>(r) * phase_w;
          for (size_t p = p0; p < p1;) {
            const int oy = static_cast<int>(p / ow), from = static_cast<int>(p % ow);
            const int to = static_cast<int>(std::min<size_t>(ow, from + (p1 - p)));
            float* out = row + (p - p0);  // output column ox at out[ox - from]
            const int iy = oy * sy_ - pt_ + ky * dy_;
            int ox = from;
            if (iy >= 0 && iy < h) {
              const float* line = in + static_cast<size_t>(iy) * sx_ * phase_w;
              for (; ox < std::min(to, x0); ++ox) out[ox - from] = 0.f;
              for (; ox < std::min(to, x1); ++ox) out[ox - from] = line[ox + q];
            }
            for (; ox < to; ++ox) out[ox - from] = 0.f;
            p += to - from;
          }
        }
  }

  ProductActivation activation_;
};

// OpenCV's max pooling also works out where each maximum came from, which these networks never
// use; this one only takes the maxima, over the cells inside the input.
class MaxPool : public WindowLayer {
 public:
  explicit MaxPool(const cv::dnn::LayerParams& p) : WindowLayer(p) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<MaxPool>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(in.size() == 1);
    out.assign(1, out_shape(in[0], in[0][1]));
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    each_plane(inputs, outputs, [this](const cv::Mat& x, cv::Mat& y, int n, int c) {
      const int h = x.size[2], w = x.size[3], oh = y.size[2], ow = y.size[3];
      const float* src = x.ptr<float>(n, c);
      float* dst = y.ptr<float>(n, c);
      // The networks' usual pool, 2 x 2 at stride 2 with every window inside the input.
      if (kh_ == 2 && kw_ == 2 && sy_ == 2 && sx_ == 2 && pt_ == 0 && pl_ == 0 && 2 * oh <= h && 2 * ow <= w) {
        for (int oy = 0; oy < oh; ++oy) halve_row(src + 2 * static_cast<size_t>(oy) * w, w, dst + static_cast<size_t>(oy) * ow, ow);
        return;
      }
      for (int oy = 0; oy < oh; ++oy) {
        const int y0 = std::max(oy * sy_ - pt_, 0), y1 = std::min(oy * sy_ - pt_ + kh_, h);
        for (int ox = 0; ox < ow; ++ox) {
          const int x0 = std::max(ox * sx_ - pl_, 0), x1 = std::min(ox * sx_ - pl_ + kw_, w);
          float m = -std::numeric_limits<float>::infinity();
          for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx) m = std::max(m, src[static_cast<size_t>(yy) * w + xx]);
          dst[static_cast<size_t>(oy) * ow + ox] = m;
        }
      }
    });
  }
};

// The sum of two tensors of one shape, with the activation that follows it done plane by plane
// while the plane is still in cache. OpenCV's Eltwise takes about twice as long here.
class Add : public cv::dnn::Layer {
 public:
  explicit Add(const cv::dnn::LayerParams& p) : Layer(p) {}
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& p) { return cv::makePtr<Add>(p); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& in, int, std::vector<cv::dnn::MatShape>& out,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(in.size() == 2 && in[0] == in[1]);
    out.assign(1, in[0]);
    return false;
  }

  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    activation_ = layer;
    return !layer.empty();
  }

  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    cv::Mat& y = out[0];
    // Images are summed channel plane by channel plane, as a per-channel activation wants them.
    const bool image = y.dims == 4;
    const int channels = image ? y.size[1] : 1;
    const size_t plane = image ? static_cast<size_t>(y.size[2]) * y.size[3] : y.total();
    const int planes = static_cast<int>(y.total() / std::max<size_t>(plane, 1));
    const float *a = in[0].ptr<float>(), *b = in[1].ptr<float>();
    float* d = y.ptr<float>();
    cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        const size_t at = static_cast<size_t>(i) * plane;
        for (size_t k = at; k < at + plane; ++k) d[k] = a[k] + b[k];
        if (activation_)
          activation_->forwardSlice(d + at, d + at, static_cast<int>(plane), plane, i % channels, i % channels + 1);
      }
    }, stripes(static_cast<double>(y.total()), kSumsPerStripe, planes));
  }

 private:
  cv::Ptr<cv::dnn::ActivationLayer> activation_;
};

// Registers layer type T with OpenCV's factory once, under `name`, and returns that name.
template <class T>
const char* registered(const char* name) {
  static std::once_flag once;
  std::call_once(once, [name] { cv::dnn::LayerFactory::registerLayer(name, T::create); });
  return name;
}

}  // namespace

const char* add_layer() { return registered<Add>("ZandoloAdd"); }
const char* pointwise_layer() { return registered<PointwiseConv>("ZandoloPointwiseConv"); }
const char* convolution_layer() { return registered<Convolution>("ZandoloConvolution"); }
const char* max_pool_layer() { return registered<MaxPool>("ZandoloMaxPool"); }
const char* depthwise_layer() { return registered<DepthwiseConv>("ZandoloDepthwiseConv"); }
const char* separable_layer() { return registered<SeparableConv>("ZandoloSeparableConv"); }

}  // namespace zandolo::tflite
