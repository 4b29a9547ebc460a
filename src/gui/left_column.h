// The sizes in the control window's left column, worked out again whenever its room changes:
// the preview area takes the largest 16:9 size up to 800 x 450 that leaves room for the rows
// under it and one row of picker tiles, and the picker takes whole rows of the height left.
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gui/tk.h"

namespace zandolo {

struct LeftColumnWidgets {
  std::string column;   // the frame of the left column
  std::string preview;  // the preview area, a frame that keeps the size it is given
  std::string picker;   // the picker's canvas
  std::string tiles;    // the frame of tiles inside it, seven to a row
  // The widgets under the preview area, which keep their height, and the frames around the
  // picker whose padding takes room too. Heights of frames are not summed: Tk works them out
  // anew only when idle, so they may still hold the picker's earlier height.
  std::vector<std::string> below;
  std::vector<std::string> padded;
};

class LeftColumn {
 public:
  // Binds the layout to every change of the column's size, of the tiles and of the heights
  // of the widgets under the preview (a status line that wraps), which all come once the
  // window shows. Throws std::runtime_error from Tcl.
  LeftColumn(tk::Tk& tk, LeftColumnWidgets widgets);

  // The size of the preview area as last laid out.
  cv::Size preview_area() const { return preview_; }
  // The height of one row of tiles, with the room between rows: one wheel notch on the picker.
  int tile_row() const { return row_; }

  // Works the sizes out again from the current sizes.
  void layout();

 private:
  int pady_of(const std::string& w);

  tk::Tk& tk_;
  LeftColumnWidgets w_;
  cv::Size preview_{800, 450};
  int row_ = 0;
  int picker_width_ = 0, picker_height_ = 0;
};

}  // namespace zandolo
