#include "capture/mirror.h"

#include "capture/mirror_avx2.h"
#include "platform/cpu.h"

namespace zandolo {

cv::Mat mirrored(const cv::Mat& frame) {
  cv::Mat out;
  // Without the wide kernel OpenCV's own flip is the faster plain path.
  if (frame.type() != CV_8UC3 || frame.empty() || !platform::wide_kernels()) {
    cv::flip(frame, out, 1);
    return out;
  }
  out.create(frame.size(), CV_8UC3);
  for (int y = 0; y < frame.rows; ++y) mirror_row(frame.ptr(y), out.ptr(y), frame.cols);
  return out;
}

void mirror_row(const uchar* src, uchar* dst, int width) {
  for (int x = platform::wide_kernels() ? mirror_row_avx2(src, dst, width) : 0; x < width; ++x) {
    const uchar* p = src + 3 * (width - 1 - x);
    dst[3 * x] = p[0];
    dst[3 * x + 1] = p[1];
    dst[3 * x + 2] = p[2];
  }
}

}  // namespace zandolo
