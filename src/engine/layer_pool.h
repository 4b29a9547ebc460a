// Output layers for render, recycled once nobody outside the pool holds them, so a frame
// costs no full-size allocation and no full-size zero fill. Camera thread only.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

class LayerPool {
 public:
  struct Slot {
    cv::Mat rgb, al;  // CV_32FC3, CV_32F
    cv::Rect drawn;   // every pixel outside it is zero
    // Per row, the columns [lo, hi) that may be non-zero (none when lo >= hi).
    std::vector<cv::Vec2i> dirty;
    // CV_8UC3: the layers composed over `bg`. Outside `dirty` that is the background itself, so
    // a frame rewrites only what earlier frames drew (warp_blend with `dirty` counts on it).
    cv::Mat composed;
    cv::Vec3f bg;
  };

  // Layers of `size` that no one else holds, zero everywhere except possibly inside
  // `overwrite`, where `dirty` tells what is left from earlier frames; the caller writes or
  // zeroes that before anyone reads it (warp_blend onto empty layers with `dirty`). The
  // caller marks everything else it draws with `widen`. The composed picture shows the layers
  // over `bg` outside `overwrite`, and the background inside it outside `dirty`; the caller
  // composes the rest of `overwrite` and what it draws.
  Slot& take(cv::Size size, cv::Rect overwrite, const cv::Vec3f& bg);

  // Records drawing inside `r`.
  static void widen(Slot& s, cv::Rect r);

 private:
  std::vector<Slot> slots_;
  size_t next_ = 0;
};

// True when only this handle refers to `m`'s pixels: no other cv::Mat shares them, and they
// are not memory owned outside OpenCV's counting. The answer stands only while no other
// thread can copy `m`.
bool sole_owner(const cv::Mat& m);

}  // namespace zandolo
