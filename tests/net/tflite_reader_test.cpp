// The .tflite reader: damaged files fail with a text and never crash.
#include "net/tflite_reader.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "face_networks.h"
#include "net/tflite_model.h"

namespace zandolo {
namespace {

using namespace tflite_test;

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
