#include "gui/left_column.h"

#include <algorithm>

#include "capture/display.h"
#include "gui/thumbnail.h"

namespace zandolo {

namespace {

// A tile's height before any tile exists to measure: the picture and a caption line.
constexpr int TILE_GUESS = THUMB_TILE + 24;
// The smallest preview area, on a screen too small for anything more.
constexpr int PREVIEW_MIN_WIDTH = 160;

}  // namespace

LeftColumn::LeftColumn(tk::Tk& tk, LeftColumnWidgets widgets) : tk_(tk), w_(std::move(widgets)) {
  const std::string again = tk_.command([this](const tk::Args&) { layout(); });
  // Added to the bindings these widgets may have of their own.
  for (const std::string& w : w_.below) tk_.call({"bind", w, "<Configure>", "+" + again});
  tk_.call({"bind", w_.column, "<Configure>", "+" + again});
  tk_.call({"bind", w_.tiles, "<Configure>", "+" + again});
}

int LeftColumn::pady_of(const std::string& w) {
  int pad = 0;
  const std::string pady = tk_.call({"dict", "get", tk_.call({"pack", "info", w}), "-pady"});
  for (int i = 0, n = std::stoi(tk_.call({"llength", pady})); i < n; ++i)
    pad += std::stoi(tk_.call({"lindex", pady, i})) * (n == 1 ? 2 : 1);
  return pad;
}

void LeftColumn::layout() {
  // A tile's size, from a tile when there is one.
  const std::string first = tk_.call({"lindex", tk_.call({"winfo", "children", w_.tiles}), 0});
  const int tile_w = first.empty() ? THUMB_TILE : std::stoi(tk_.call({"winfo", "reqwidth", first}));
  const int tile_h = first.empty() ? TILE_GUESS : std::stoi(tk_.call({"winfo", "reqheight", first}));
  row_ = tile_h + 2 * TILE_GAP;
  const int picker_width = PICKER_COLUMNS * (tile_w + 2 * TILE_GAP);

  const int width = std::stoi(tk_.call({"winfo", "width", w_.column}));
  const int height = std::stoi(tk_.call({"winfo", "height", w_.column}));
  if (width <= 1 || height <= 1) return;  // not on the screen yet
  int fixed = 0;
  for (const std::string& w : w_.below) fixed += std::stoi(tk_.call({"winfo", "reqheight", w})) + pady_of(w);
  for (const std::string& w : w_.padded) fixed += pady_of(w);
  const int room = height - fixed;

  // 16:9 within the width, the room above one row of tiles and the full size; truncated so
  // that 800 gives exactly 450.
  const int most = std::min({PREVIEW_AREA.width, width, (room - row_) * PREVIEW_AREA.width / PREVIEW_AREA.height});
  const cv::Size preview{std::max(PREVIEW_MIN_WIDTH, most), 0};
  const cv::Size area{preview.width, preview.width * PREVIEW_AREA.height / PREVIEW_AREA.width};
  const int rows = std::max(1, (room - area.height) / row_);

  if (area != preview_) {
    tk_.call({w_.preview, "configure", "-width", area.width, "-height", area.height});
    preview_ = area;
  }
  if (picker_width != picker_width_ || rows * row_ != picker_height_) {
    tk_.call({w_.picker, "configure", "-width", picker_width, "-height", rows * row_, "-yscrollincrement", row_});
    picker_width_ = picker_width;
    picker_height_ = rows * row_;
  }
}

}  // namespace zandolo
