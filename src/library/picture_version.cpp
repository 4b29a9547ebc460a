#include "library/picture_version.h"

namespace zandolo {

PictureVersion picture_version(const PictureSource& src) {
  PictureVersion v;
  if (const auto* packed = std::get_if<PackPicture>(&src)) {
    v.pack = packed->file;
    v.member = packed->index;
    return v;
  }
  v.path = std::get<fs::path>(src);
  try {
    v.stamp = platform::file_stamp(v.path);
  } catch (const std::exception&) {
    // A missing file: its version stays zero until it is there again.
  }
  return v;
}

}  // namespace zandolo
