// The bilinear warp behind blend_warp: OpenCV's warpAffine sampling (1/32-pixel positions,
// constant border 0) fused with the alpha blend, so no warped copy is made. Any thread.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

// Warps the four-channel source (CV_32FC4 colour + alpha, or CV_8UC4 colour + alpha 0..255,
// whose alpha is divided by 255; the colour must be finite) by the 2 x 3 forward matrix M and blends it into `r` of the
// destination layers (CV_32FC3, CV_32F): colour = c·a + old·(1 - a), alpha = a + old·(1 - a).
// With `onto_empty` the old values are taken as 0 without reading them, and every pixel of
// `r` is written. `r` must lie inside the layers. `spans`, when given, holds alpha_spans(src):
// output pixels that only see transparent source pixels are then not sampled.
// `dirty`, when given with `onto_empty`, holds per destination row the columns [lo, hi) that
// may still be non-zero: the unsampled ends of a row are zeroed only there, and afterwards
// each row of `r` holds the columns written.
// `into`, when given, is a picture kept composed over its background: each row of `r` is
// composed again right after it is drawn, while it is still in the cache, where the call
// changed it; with `onto_empty` every pixel of `r` is written, except where `dirty` says the
// layers were 0 already: the picture must show the background there.
struct ComposeInto {
  cv::Mat& out;  // CV_8UC3, the layers' size
  cv::Vec3f bg;  // blue, green, red
};
void warp_blend(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src, const cv::Mat& M, cv::Rect r,
                bool onto_empty, const std::vector<cv::Vec2i>* spans = nullptr,
                std::vector<cv::Vec2i>* dirty = nullptr, const ComposeInto* into = nullptr);

// Per row of an alpha (CV_32F, or the fourth channel of CV_8UC4), the first column whose
// alpha is not 0 and one past the last; a span that meets no column for a clear row.
std::vector<cv::Vec2i> alpha_spans(const cv::Mat& alpha);

}  // namespace zandolo
