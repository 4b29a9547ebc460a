#include "capture/mirror.h"

#include "kernels/kernels.h"

namespace zandolo {

cv::Mat mirrored(const cv::Mat& frame) {
  cv::Mat out;
  // Where the mirror kernel is the plain loop, OpenCV's own flip is the faster.
  if (frame.type() != CV_8UC3 || frame.empty() || kernels().mirror_row == mirror_row_plain) {
    cv::flip(frame, out, 1);
    return out;
  }
  out.create(frame.size(), CV_8UC3);
  for (int y = 0; y < frame.rows; ++y) kernels().mirror_row(frame.ptr(y), out.ptr(y), frame.cols);
  return out;
}

}  // namespace zandolo
