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
  const int w = frame.cols;
  for (int y = 0; y < frame.rows; ++y) {
    const uchar* s = frame.ptr(y);
    uchar* d = out.ptr(y);
    for (int x = mirror_row_avx2(s, d, w); x < w; ++x) {
      const uchar* p = s + 3 * (w - 1 - x);
      d[3 * x] = p[0];
      d[3 * x + 1] = p[1];
      d[3 * x + 2] = p[2];
    }
  }
  return out;
}

}  // namespace zandolo
