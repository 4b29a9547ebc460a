// Object pictures: decoding a registered object's PNG into 8-bit BGRA, and loading it for the
// engine capped at 1400 pixels with its alpha-weighted mean colour. Any thread; no state.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "library/registry.h"

namespace zandolo {

struct ObjectPicture {
  cv::Mat bgra;     // CV_8UC4, longest side at most 1400
  cv::Vec3f mean;   // alpha-weighted mean colour, blue, green, red, 0..255
};

// The named object's picture at its stored size, CV_8UC4 (gray, gray with alpha, BGR and
// 16-bit pictures converted). Throws std::runtime_error with "Unknown object NAME" when `reg`
// has no such entry, "Can't open object NAME" when the picture cannot be decoded, and that text
// with the reason for a picture over the size limits (picture_decode.h).
cv::Mat object_rgba(const std::string& name, const Registry& reg);
cv::Mat object_rgba(const std::string& name);

// The named object, or the first listed one when `name` is not registered. Throws
// "No objects available." on an empty registry, a text of its own when a side would scale to
// 0 pixels, else object_rgba's failures. The overloads without `reg` read registry().
ObjectPicture load_object(const std::string& name, const Registry& reg);
ObjectPicture load_object(const std::string& name);

}  // namespace zandolo
