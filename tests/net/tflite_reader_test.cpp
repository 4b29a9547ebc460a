// The .tflite reader: the real networks' operations and shapes as read by hand, and damaged
// files that fail with a text and never crash.
#include "net/tflite_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_networks.h"
#include "net/tflite_model.h"

namespace zandolo {
namespace {

using namespace tflite_test;

// ---- The real networks read by hand ----------------------------------------------------------

// A FlatBuffer table of a file, read field by field with nothing checked: the file is the
// bundle the setup assembled, so its offsets are sound. Written from the FlatBuffers layout,
// apart from the reader under test.
struct HandTable {
  const std::string& file;
  size_t at;

  template <typename T>
  T get(size_t pos) const {
    T v;
    std::memcpy(&v, file.data() + pos, sizeof v);
    return v;
  }
  // Where field `slot` lies, or 0 when the table leaves it out.
  size_t field(int slot) const {
    const size_t vtable = at - get<int32_t>(at);
    const size_t entries = (get<uint16_t>(vtable) - 4) / 2;
    const uint16_t off = static_cast<size_t>(slot) < entries ? get<uint16_t>(vtable + 4 + 2 * slot) : 0;
    return off ? at + off : 0;
  }
  template <typename T>
  T scalar(int slot, T fallback) const {
    const size_t f = field(slot);
    return f ? get<T>(f) : fallback;
  }
  size_t ref(int slot) const {
    const size_t f = field(slot);
    return f ? f + get<uint32_t>(f) : 0;
  }
  HandTable table(int slot) const { return {file, ref(slot)}; }
  size_t length(int slot) const { return ref(slot) ? get<uint32_t>(ref(slot)) : 0; }
  HandTable element(int slot, size_t i) const {
    const size_t e = ref(slot) + 4 + 4 * i;
    return {file, e + get<uint32_t>(e)};
  }
  std::vector<int> ints(int slot) const {
    std::vector<int> v(length(slot));
    for (size_t i = 0; i < v.size(); ++i) v[i] = get<int32_t>(ref(slot) + 4 + 4 * i);
    return v;
  }
};

// Every tensor's shape, and every operation's code, inputs, outputs and window options of both
// real networks, read by hand from the file against what the reader makes of it: a misread
// field would otherwise pass the layer tests, whose reference reads the file through the same
// reader.
TEST(TfliteReader, RealNetworksAsReadByHand) {
  for (const std::string* bytes : {&bundle().face_detector, &bundle().face_landmarks}) {
    const std::string& file = *bytes;
    const tflite::Model got = tflite::read_model({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    const HandTable model{file, HandTable{file, 0}.get<uint32_t>(0)};
    const HandTable graph = model.element(2, 0);  // subgraphs[0]
    ASSERT_EQ(got.tensors.size(), graph.length(0));
    for (size_t i = 0; i < got.tensors.size(); ++i) {
      EXPECT_EQ(got.tensors[i].shape, graph.element(0, i).ints(0)) << "tensor " << i;
      EXPECT_EQ(got.tensors[i].type, graph.element(0, i).scalar<int8_t>(1, 0)) << "tensor " << i;
    }
    EXPECT_EQ(got.inputs, graph.ints(1));
    EXPECT_EQ(got.outputs, graph.ints(2));
    ASSERT_EQ(got.operators.size(), graph.length(3));
    int windows = 0;
    for (size_t i = 0; i < got.operators.size(); ++i) {
      const HandTable op = graph.element(3, i);
      const tflite::Operator& g = got.operators[i];
      const HandTable code = model.element(1, op.scalar<uint32_t>(0, 0));
      EXPECT_EQ(g.code, std::max<int>(code.scalar<int8_t>(0, 0), code.scalar<int32_t>(3, 0))) << "operation " << i;
      EXPECT_EQ(g.inputs, op.ints(1)) << "operation " << i;
      EXPECT_EQ(g.outputs, op.ints(2)) << "operation " << i;
      if (!op.ref(4)) continue;
      const HandTable o = op.table(4);
      const tflite::Options& want = g.options;
      // Slots as TFLite's schema numbers them.
      switch (static_cast<tflite::Op>(g.code)) {
        case tflite::Op::Conv2d:
          EXPECT_EQ(static_cast<int>(want.padding), o.scalar<int8_t>(0, 0)) << i;
          EXPECT_EQ(want.stride_w, o.scalar<int32_t>(1, 0)) << i;
          EXPECT_EQ(want.stride_h, o.scalar<int32_t>(2, 0)) << i;
          EXPECT_EQ(static_cast<int>(want.activation), o.scalar<int8_t>(3, 0)) << i;
          EXPECT_EQ(want.dilation_w, o.scalar<int32_t>(4, 1)) << i;
          EXPECT_EQ(want.dilation_h, o.scalar<int32_t>(5, 1)) << i;
          ++windows;
          break;
        case tflite::Op::DepthwiseConv2d:
          EXPECT_EQ(static_cast<int>(want.padding), o.scalar<int8_t>(0, 0)) << i;
          EXPECT_EQ(want.stride_w, o.scalar<int32_t>(1, 0)) << i;
          EXPECT_EQ(want.stride_h, o.scalar<int32_t>(2, 0)) << i;
          EXPECT_EQ(want.depth_multiplier, o.scalar<int32_t>(3, 0)) << i;
          EXPECT_EQ(static_cast<int>(want.activation), o.scalar<int8_t>(4, 0)) << i;
          EXPECT_EQ(want.dilation_w, o.scalar<int32_t>(5, 1)) << i;
          EXPECT_EQ(want.dilation_h, o.scalar<int32_t>(6, 1)) << i;
          ++windows;
          break;
        case tflite::Op::MaxPool2d:
          EXPECT_EQ(static_cast<int>(want.padding), o.scalar<int8_t>(0, 0)) << i;
          EXPECT_EQ(want.stride_w, o.scalar<int32_t>(1, 0)) << i;
          EXPECT_EQ(want.stride_h, o.scalar<int32_t>(2, 0)) << i;
          EXPECT_EQ(want.filter_w, o.scalar<int32_t>(3, 0)) << i;
          EXPECT_EQ(want.filter_h, o.scalar<int32_t>(4, 0)) << i;
          EXPECT_EQ(static_cast<int>(want.activation), o.scalar<int8_t>(5, 0)) << i;
          ++windows;
          break;
        default: break;
      }
    }
    EXPECT_GT(windows, 20);
  }
}

// ---- Damaged files ---------------------------------------------------------------------------

// Damaged files must fail with a text, never crash or hang.

TEST(DamagedFiles, FailWithAText) {
  const std::string good = bundle().face_detector;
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
    EXPECT_GT(std::strlen(e.what()), 20u);
    return false;
  }
}

TEST(DamagedFiles, TruncationsAndFlippedBytesNeverCrash) {
  const std::string good = bundle().face_detector;
  for (size_t n = 0; n < good.size(); n += 1 + n / 3) EXPECT_FALSE(loads(good.substr(0, n))) << n;

  // The FlatBuffer's structure sits in the first and last few kilobytes (weights between); flip
  // bytes there most often.
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> anywhere(0, good.size() - 1), edge(0, 4095);
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int k = 0; k < 1 + round % 4; ++k) {
      size_t at = round % 3 == 0 ? anywhere(rng) : round % 3 == 1 ? edge(rng) : good.size() - 1 - edge(rng);
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    }
    loaded += loads(bytes);
  }
  RecordProperty("loaded_after_flips", loaded);
}

}  // namespace
}  // namespace zandolo
