// The network engine's layers, each operation and the fused ones, against a plain NHWC
// interpreter that follows TFLite's own layout and padding rules; the real networks run through
// both too.
#include "net/tflite_layers.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "face_networks.h"
#include "tflite_graphs.h"
#include "tflite_reference.h"

namespace zandolo {
namespace {

using namespace tflite_test;

// One generated network: a name that also names the test instance, a maker that draws the weights
// from the test's generator, and the range of the random input.
struct LayerCase {
  std::string name;
  std::function<Graph(std::mt19937&)> make;
  // The pool cases use -3 to -1, so a pool that counted padding as zero would take that zero as
  // its max.
  float lo = -1, hi = 1;  // input range
};

// Shapes are NHWC as {1, H, W, C}. With SAME padding the output side is ceil(in / stride), so 81 x
// 75 at stride 2 gives 41 x 38. With VALID it is floor((in - k) / stride) + 1, so 9 x 8 with k = 3
// at stride 2 gives 4 x 3.
std::vector<LayerCase> layer_cases() {
  // Each helper captures its case by value, so the returned maker stays usable after layer_cases
  // returns.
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
         // The weights are laid out as output channels, kernel height, kernel width and input
         // channels, so 9 * 1 * 1 * 6 = 54 values.
         int w = g.floats("w", {9, 1, 1, 6}, random_floats(54, rng));
         int b = g.floats("b", {9}, random_floats(9, rng));
         int y = g.op(int(Op::Conv2d), {x, w, b}, "y", c.out, kConvOptions, conv_options(kSame, 1));
         // A per-channel slope of shape {1, 1, 9} matches the conv's 9 output channels and is
         // drawn from 0 to 1.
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
         // The Add options carry one field, TFLite's fused activation, where 1 is RELU.
         g.output(g.op(int(Op::Add), {x, s}, "y", {1, 5, 4, 3}, kAddOptions, {FlatWriter::scalar<int8_t>(0, 1)}));
         return g;
       }},
      {"add_rows_relu",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 4, 4, 6});
         // 4 * 4 * 6 = 96 values regrouped as 48 rows of 2.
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
         // The slope is stored as float16 here, unlike the float slope of conv_1x1_prelu. The
         // graph has two outputs read from the same input.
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
         int r1 = g.op(int(Op::Reshape), {x}, "r1", {1, 48, 2});
         // The Pool2D fields are padding, stride width, stride height, filter width and filter
         // height, so this is a 2 x 2 VALID pool at stride 2: 4 x 4 x 6 becomes 2 x 2 x 6, which
         // is 24 values, or 12 rows.
         int m = g.op(int(Op::MaxPool2d), {x}, "m", {1, 2, 2, 6}, kPoolOptions,
                      {FlatWriter::scalar<int8_t>(0, kValid), FlatWriter::scalar<int32_t>(1, 2),
                       FlatWriter::scalar<int32_t>(2, 2), FlatWriter::scalar<int32_t>(3, 2),
                       FlatWriter::scalar<int32_t>(4, 2)});
         int r2 = g.op(int(Op::Reshape), {m}, "r2", {1, 12, 2});
         // The join runs along axis 1, so 48 + 12 = 60 rows.
         g.output(g.op(int(Op::Concatenation), {r1, r2}, "y", {1, 60, 2}, kConcatOptions,
                       {FlatWriter::scalar<int32_t>(0, 1)}));
         return g;
       }},
      {"concat_channels",
       [](std::mt19937&) {
         Graph g;
         int x = g.input({1, 4, 3, 5});
         int r = g.op(int(Op::Relu), {x}, "r", {1, 4, 3, 5});
         // Axis -1 counts from the end, so the inputs are joined on channels: 5 + 5 = 10.
         g.output(g.op(int(Op::Concatenation), {x, r}, "y", {1, 4, 3, 10}, kConcatOptions,
                       {FlatWriter::scalar<int32_t>(0, -1)}));
         return g;
       }},
  };
}

// Lets googletest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class LayerTest : public testing::TestWithParam<LayerCase> {};

TEST_P(LayerTest, MatchesReference) {
  // A fixed seed makes both the weights and the input repeatable. The graph draws first, so the
  // input comes from later in the same stream.
  std::mt19937 rng(7);
  Graph g = GetParam().make(rng);
  auto input = random_floats(count(g.tensors[g.inputs[0]].shape), rng, GetParam().lo, GetParam().hi);
  EXPECT_LT(max_difference(g.bytes(), input), 1e-5);
}

// The instance names come from the case names, so these must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ops, LayerTest, testing::ValuesIn(layer_cases()),
                         [](const auto& info) { return info.param.name; });

// Bands of rows are cut by cache size on one thread and by the thread count on more: every cut
// must give the same values.
TEST(TfliteModel, DepthwiseAndOneByOneAgreeOnAnyThreadCount) {
  // The global OpenCV thread count is saved here and set back after the loop so later tests run as
  // before. EXPECT_LT does not return early, so the reset is always reached.
  const int threads = cv::getNumThreads();
  for (int n : {1, 2, 3, 4}) {
    cv::setNumThreads(n);
    // Reseeding on each pass gives the same graph and input for every thread count, so only the
    // split of the rows changes.
    std::mt19937 rng(7);
    Graph g = separable_graph(rng);
    auto input = random_floats(count(g.tensors[g.inputs[0]].shape), rng);
    EXPECT_LT(max_difference(g.bytes(), input), 1e-5) << n << " threads";
  }
  cv::setNumThreads(threads);
}

TEST(RealNetworks, MatchTheReferenceOnAPhoto) {
  for (const std::string* bytes : {&bundle().face_detector, &bundle().face_landmarks}) {
    TfliteModel m(*bytes);
    cv::Mat in = network_input(m, photo("astronaut.png")(kFace), -1, 1);
    // The bound here is looser than the single layers' 1e-5. The input is taken as in.total() * 3
    // packed floats, so network_input is expected to return three interleaved channels in one
    // continuous block.
    EXPECT_LT(max_difference(*bytes, std::vector<float>(in.ptr<float>(), in.ptr<float>() + in.total() * 3)), 1e-4);
  }
}

}  // namespace
}  // namespace zandolo
