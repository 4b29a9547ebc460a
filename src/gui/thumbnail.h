// Picker thumbnails: an object picture shrunk to fit 64 x 64 and centred on a 70 x 70 tile of
// the card colour. Pure; any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

inline constexpr int THUMB_TILE = 70;
inline constexpr int THUMB_FIT = 64;
// The picker's grid: tiles to a row, and the space on each side of a tile.
inline constexpr int PICKER_COLUMNS = 7;
inline constexpr int TILE_GAP = 3;

// The shrunk size: a picture within 64 x 64 keeps its size; otherwise the longer side becomes
// 64 and the other the floor or ceiling of the exact value, whichever keeps the aspect ratio
// nearer (the floor on a tie), at least 1. 1400 x 700 gives 64 x 32, 100 x 300 gives 21 x 64.
cv::Size thumb_size(cv::Size picture);

// Where the shrunk picture sits on the tile: centred, rounding down.
cv::Point thumb_offset(cv::Size shrunk);

// The tile for a CV_8UC4 BGRA picture: 70 x 70 CV_8UC3 BGR, opaque, of the card colour with the
// picture composited over it. Resampling is bicubic on premultiplied colour, so transparent
// pixels lend no colour to the edges; large pictures are first reduced by area averaging, in
// one pass that makes no full-size copy.
// Throws cv::Exception for an empty picture or one of another type.
cv::Mat thumb_tile(const cv::Mat& bgra);

}  // namespace zandolo
