// Walks the chunk structure of PNG bytes as they arrive, so that a picture unpacked from a pack
// is given up at its first bad chunk header rather than after unpacking all of it (a PNG
// header followed by megabytes of zeros is refused after a few dozen bytes). It checks only
// what every PNG must have: the signature, then chunks of a length below 2^31 whose type is
// four ASCII letters. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zandolo {

class PngChunkWalk {
 public:
  // Takes the next bytes; false once the bytes so far cannot be a PNG file. Bytes after the
  // IEND chunk are not looked at.
  bool feed(std::string_view bytes);

 private:
  std::uint64_t skip_ = 0;  // bytes of the current chunk's data and CRC still to pass
  unsigned char head_[8]{};
  int have_ = 0;            // bytes of the signature or chunk header gathered in head_
  bool signature_done_ = false, ended_ = false, bad_ = false;
};

}  // namespace zandolo
