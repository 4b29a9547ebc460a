// Object pictures: decoding a registered object's PNG into 8-bit BGRA, and loading it for the
// engine capped at 1400 pixels with its alpha-weighted mean colour. Any thread; the only state
// is the reduced copies of large picture files (reduced_copies.h).
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "library/registry.h"

namespace zandolo {

// The longest side of the picture the engine keeps and warps. The engine draws an object at
// most obj_size percent of the output height (130 on the slider, of 1280 for the tallest
// output) and stretches it by up to 21 percent when talking, some 2013 pixels; pictures are
// reduced to this side all the same, since warping a larger one every frame costs more than
// its detail is worth. No picture larger than this is ever needed, so none is stored larger.
inline constexpr int OBJECT_MAX_SIDE = 1400;

// The size the engine keeps of a picture of `stored` size: the same when its longest side is
// within OBJECT_MAX_SIDE, else that side scaled to it (the product, in double precision,
// truncated, so a longest side of 2099 gives 1399) and the other in proportion. A side of a
// very thin picture may come out 0.
cv::Size engine_size(cv::Size stored);

// `picture` reduced to engine_size by area averaging; itself when that is its size or a side
// would be 0.
cv::Mat fit_for_engine(const cv::Mat& picture);

struct ObjectPicture {
  cv::Mat bgra;     // CV_8UC4, longest side at most 1400
  cv::Vec3f mean;   // alpha-weighted mean colour, blue, green, red, 0..255
};

// The named object's picture, CV_8UC4 (gray, gray with alpha, BGR and 16-bit pictures
// converted), at its stored size or, for a picture file larger than the engine uses, at
// engine_size from its kept reduced copy, made on the first load. Throws std::runtime_error with "Unknown object NAME" when `reg`
// has no such entry, "Can't open object NAME" when the picture cannot be decoded, and that text
// with the reason for a picture over the size limits (picture_decode.h).
cv::Mat object_rgba(const std::string& name, const Registry& reg);
cv::Mat object_rgba(const std::string& name);

// Whether the named object's picture is a file that is no longer there (deleted while the
// program runs, since the registry was built). False for pack objects and unknown names.
bool picture_gone(const std::string& name, const Registry& reg);

// The named object, or the first listed one when `name` is not registered. Throws
// "No objects available." on an empty registry, a text of its own when a side would scale to
// 0 pixels, else object_rgba's failures. The overloads without `reg` read registry().
ObjectPicture load_object(const std::string& name, const Registry& reg);
ObjectPicture load_object(const std::string& name);

}  // namespace zandolo
