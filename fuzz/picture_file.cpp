// A picture file (PNG, JPEG, WebP, BMP or anything else) as an import or an object load reads
// it: the header check, then the decode, which may refuse a picture over the limits.
#include <cstdint>
#include <string>

#include "library/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)zandolo::header_size(bytes);
  try {
    (void)zandolo::decode_picture(bytes);
  } catch (const zandolo::PictureTooLarge&) {
  }
  return 0;
}
