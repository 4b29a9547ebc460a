// FrameView's Windows half: the picture is a top-down 32-bit DIB, drawn with SetDIBitsToDevice
// into the device context of the widget's own window.
#include <windows.h>

#include <tk.h>
#include <tkPlatDecls.h>

#include "gui/frame_view.h"

namespace zandolo {

struct FrameView::Blit {};  // GDI keeps nothing between draws

void FrameView::FreeBlit::operator()(Blit* b) const { delete b; }

void FrameView::draw() {
  Tk_Window win = Tk_NameToWindow(tk_.interp(), path_.c_str(), Tk_MainWindow(tk_.interp()));
  if (!win || !Tk_IsMapped(win)) return;
  HWND hwnd = Tk_GetHWND(Tk_WindowId(win));
  if (!hwnd) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  if (pixels_.empty()) {
    // Black until the first picture.
    const RECT all{0, 0, Tk_Width(win), Tk_Height(win)};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  } else {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels_.cols;
    info.bmiHeader.biHeight = -pixels_.rows;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;  // rows of whole 4-byte pixels need no padding
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, pixels_.cols, pixels_.rows, 0, 0, 0, pixels_.rows, pixels_.data, &info,
                      DIB_RGB_COLORS);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace zandolo
