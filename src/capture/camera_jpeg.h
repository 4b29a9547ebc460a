// Decoding of the camera's own MJPG frames with libjpeg-turbo, asked for speed: the camera
// thread decodes each frame itself instead of leaving it to the capture back end. Pure; any
// thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

struct JpegOptions {
  bool fast_upsampling = false;  // colour planes stretched by repeating pixels, not blended
  bool fast_dct = false;         // the fast integer inverse DCT instead of the accurate one
};

// What the camera thread uses: the fast DCT changes no value by more than a few levels against
// the accurate decode and averages under one, which no eye sees. Fast upsampling is left out:
// it moves values at sharp colour edges by up to 35 levels, a visible fringe, for little
// speed (bench/decode_bench measures both).
inline constexpr JpegOptions CAMERA_JPEG{false, true};

// True when `frame` is what a capture gives when asked for its raw stream: one row of bytes.
bool is_raw_frame(const cv::Mat& frame);

// The JPEG picture in `data` (a raw MJPG frame) as a new 8-bit BGR image, mirrored left to
// right when `mirror` (each row as it is decoded, while it is in the cache); empty when the data
// is no JPEG that can be decoded (a damaged frame), with no message.
cv::Mat decode_jpeg(const cv::Mat& data, JpegOptions how = CAMERA_JPEG, bool mirror = false);

}  // namespace zandolo
