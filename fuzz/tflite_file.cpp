// A .tflite network as the tracker loads it from the model bundle: read, rebuilt on OpenCV's
// dnn and run once, or refused with a text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "net/tflite_model.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cv::setNumThreads(1);  // the fuzz runs share the machine's cores between them
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    zandolo::TfliteModel model(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
