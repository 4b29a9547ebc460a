/*
 * Turns background names into colours and fills or composes 8-bit rows, leaving the per-pixel
 * blend of compose_row to the selected kernel set.
 */
#include "engine/compose.h"

#include <algorithm>
#include <cstring>

#include "config/config.h"
#include "kernels/kernels.h"

namespace zandolo {

cv::Vec3f background_colour(const std::string& name) {
  for (const Background& b : BACKGROUNDS)
    if (name == b.name) return {float(b.bgr[0]), float(b.bgr[1]), float(b.bgr[2])};
  const auto& green = BACKGROUNDS.front().bgr;
  return {float(green[0]), float(green[1]), float(green[2])};
}

void compose_row(const float* C, const float* A, uchar* O, int x0, int x1, const cv::Vec3f& bg) {
  kernels().compose_row(C, A, O, x0, x1, bg.val);
}

void fill_row(uchar* O, int x0, int x1, const cv::Vec3f& bg) {
  // An empty or reversed range writes nothing, which happens when keep touches a row's edge.
  if (x0 >= x1) return;
  uchar* o = O + 3 * static_cast<size_t>(x0);
  const size_t bytes = 3 * static_cast<size_t>(x1 - x0);
  // One pixel is written by hand, then copied onward: for 5 pixels, 15 bytes, copies of 3, 6 and 3
  // bytes fill it.
  for (int k = 0; k < 3; ++k) o[k] = static_cast<uchar>(bg[k]);
  // The filled start doubles with each copy.
  for (size_t done = 3; done < bytes; done *= 2) std::memcpy(o + done, o, std::min(done, bytes - done));
}

void compose_area(const cv::Mat& rgb, const cv::Mat& al, cv::Mat& out, cv::Rect area, const cv::Vec3f& bg) {
  for (int y = area.y; y < area.br().y; ++y)
    compose_row(rgb.ptr<float>(y), al.ptr<float>(y), out.ptr<uchar>(y), area.x, area.br().x, bg);
}

void fill_outside(cv::Mat& out, cv::Rect keep, const cv::Vec3f& bg) {
  // Clipped first, so a keep rectangle partly or wholly outside still has every other pixel
  // filled; an empty intersection fills all rows.
  keep &= cv::Rect(0, 0, out.cols, out.rows);
  for (int y = 0; y < out.rows; ++y) {
    uchar* O = out.ptr<uchar>(y);
    if (y < keep.y || y >= keep.br().y) {
      fill_row(O, 0, out.cols, bg);
      continue;
    }
    fill_row(O, 0, keep.x, bg);
    fill_row(O, keep.br().x, out.cols, bg);
  }
}

}  // namespace zandolo
