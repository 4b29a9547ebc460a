// A window area that shows pictures drawn straight into its window with the platform's own
// blit, with no Tk photo image between: on X11 an XImage, put through MIT-SHM shared memory
// where the X server offers it; on Windows a DIB drawn with SetDIBitsToDevice into the window's
// device context. The area takes the size of the picture it shows and draws it again whenever
// the window system asks (an expose, a move or a resize). GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gui/tk.h"

namespace zandolo {

class FrameView {
 public:
  // Makes the frame widget `path`, with no background or border of its own, and leaves it
  // unmanaged: `manage` (a geometry command such as {"pack", path}) runs at the first picture.
  // Throws what Tk throws.
  FrameView(tk::Tk& tk, std::string path, std::vector<tk::Obj> manage);
  ~FrameView();  // frees what the blit holds; the widget goes with its parent
  FrameView(const FrameView&) = delete;
  FrameView& operator=(const FrameView&) = delete;

  const std::string& path() const { return path_; }
  // The size of the picture shown; 0 x 0 before the first.
  cv::Size size() const { return pixels_.size(); }

  // Shows `pixels` (DISPLAY_TYPE, 8-bit blue-green-red-unused): the widget takes its size and
  // draws it now. The view keeps the array, unchanged, to draw it again when asked. Throws
  // std::invalid_argument on another type, and what Tk throws.
  void show(const cv::Mat& pixels);

 private:
  // Draws the picture into the widget's window, or nothing when the window is not there or
  // not mapped. Platform code (frame_view_x11.cpp, frame_view_win.cpp).
  void draw();

  struct Blit;  // what the platform's blit keeps from one draw to the next
  struct FreeBlit {
    void operator()(Blit* b) const;  // platform code
  };
  tk::Tk& tk_;
  std::string path_;
  std::vector<tk::Obj> manage_;
  std::string redraw_cmd_;
  cv::Mat pixels_;
  std::unique_ptr<Blit, FreeBlit> blit_;
};

}  // namespace zandolo
