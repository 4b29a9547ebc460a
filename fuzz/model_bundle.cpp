// face_landmarker.task, the ZIP archive holding the two face networks, as the tracker opens it.
#include <cstdint>
#include <stdexcept>

#include "fuzz_folders.h"
#include "tracker/model_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zandolo::fuzz::Folders folders;
  const zandolo::fs::path bundle = zandolo::DATA / "face_landmarker.task";
  zandolo::fuzz::write_input(bundle, data, size);
  try {
    (void)zandolo::read_model_bundle(bundle);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
