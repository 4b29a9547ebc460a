// Frames made ready for the screen on the camera thread, so that the display timer only draws:
// the preview-sized copy and, while the output window is open, the full frame, both in the
// pixel layout the platform's blit takes. Pure; any thread.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

// The preview area where the window has room for it, in pixels; a smaller window shrinks it.
inline const cv::Size PREVIEW_AREA{800, 450};

// The blit's pixel layout, on X11 (24-bit TrueColor, little-endian) and in a Windows 32-bit
// DIB alike: 8-bit blue, green, red and one unused byte, rows packed without padding.
inline constexpr int DISPLAY_TYPE = CV_8UC4;

// One output frame ready to draw. Never changed after it is made.
struct DisplayFrame {
  std::shared_ptr<const cv::Mat> full;  // the output frame these were made from (8-bit BGR)
  cv::Size box;                         // the area the preview picture was fitted into
  cv::Mat preview;                      // DISPLAY_TYPE, preview_size(full, box)
  cv::Mat output;                       // DISPLAY_TYPE at the full size; empty unless asked for
};

// Pixel arrays for display frames, recycled once no display frame holds them any more, so that
// a frame costs no new full-size allocation. One thread only (the camera thread).
class DisplayBuffers {
 public:
  // A continuous DISPLAY_TYPE array of `size` that nobody else holds; its pixels are stale.
  cv::Mat take(cv::Size size);

 private:
  std::vector<cv::Mat> kept_;
};

// Prepares `full` (8-bit BGR) for display: scaled to fit `box` with area interpolation for the
// preview, and unscaled as well when `with_output`; into arrays from `buffers` when given.
// Throws cv::Exception on an empty frame.
DisplayFrame display_frame(std::shared_ptr<const cv::Mat> full, cv::Size box, bool with_output,
                           DisplayBuffers* buffers = nullptr);

}  // namespace zandolo
