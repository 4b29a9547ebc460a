// Driving the real control window in tests: running its event loop, clicking, reading modal
// message boxes, catching Tk's error dialogs, and the sizes of the pictures its labels show.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif
#include <tk.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gui/tk.h"

namespace zandolo::test {

// Runs the event loop for `ms` milliseconds of wall time, or until the root window is gone.
inline void pump(tk::Tk& tk, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && tk.exists(".")) {
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the event loop until `done`, for at most 60 s; gives `done()`.
inline bool pump_until(tk::Tk& tk, const std::function<bool()>& done) {
  for (int i = 0; i < 12000 && !done(); ++i) pump(tk, 5);
  return done();
}

// Runs the event loop until the root window is on the screen with its layout done (a loaded
// machine, and Wine, can take longer than a moment); at most 60 s.
inline void wait_shown(tk::Tk& tk) {
#ifdef _WIN32
  // Wine keeps one window stack for every program of its prefix, whatever X display each
  // shows on: a window of another test run would cover ours where the tests look and click.
  tk.call({"wm", "attributes", ".", "-topmost", 1});
#endif
  pump_until(tk, [&] { return tk.call({"winfo", "viewable", "."}) == "1"; });
  tk.call({"update", "idletasks"});
}

// What a modal message box said.
struct Box {
  bool shown = false;
  std::string title, message, icon;
};

// Runs `action`, which may show a modal message box (or a file dialog, which the caller's own
// timer reads); the box is read and closed with OK from a timer while it waits.
inline Box with_box(tk::Tk& tk, const std::function<void()>& action) {
  Box box;
  const std::string reader = tk.command([&](const tk::Args&) {
    if (!tk.exists(".__tk__messagebox")) return;
    box.shown = true;
    box.title = tk.call({"wm", "title", ".__tk__messagebox"});
    box.message = tk.call({".__tk__messagebox.msg", "cget", "-text"});
    box.icon = tk.call({".__tk__messagebox.bitmap", "cget", "-image"});
    tk.call({".__tk__messagebox.ok", "invoke"});
  });
#ifdef _WIN32
  // Windows' own message box and file dialog run modal loops that no test can reach into;
  // Tk's script ones, which X11 shows, take the same options and show the same texts.
  tk.call({"interp", "alias", "", "tk_messageBox", "", "::tk::MessageBox"});
  tk.call({"interp", "alias", "", "tk_getOpenFile", "", "::tk::dialog::file::", "open"});
#endif
  tk.call({"after", 300, reader});
  action();
  pump(tk, 400);
  tk.forget(reader);
  return box;
}

// Clicks the middle of `widget` as a user would: the pointer moves there, and the press and
// release go to the window that shows at that point of the screen, which it gives; empty
// when no window of the program shows there.
inline std::string click(tk::Tk& tk, const std::string& widget) {
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk.call({"winfo", what, w})); };
  const int x = num("rootx", widget) + num("width", widget) / 2;
  const int y = num("rooty", widget) + num("height", widget) / 2;
  const std::string under = tk.call({"winfo", "containing", x, y});
  if (under.empty()) return under;
  const int ux = x - num("rootx", under), uy = y - num("rooty", under);
  tk.call({"event", "generate", under, "<Motion>", "-warp", 1, "-x", ux, "-y", uy});
  pump(tk, 50);
  tk.call({"event", "generate", under, "<ButtonPress-1>", "-x", ux, "-y", uy});
  tk.call({"event", "generate", under, "<ButtonRelease-1>", "-x", ux, "-y", uy});
  pump(tk, 50);
  return under;
}

// Counts Tk's "Application Error" dialogs while it lives. Each is closed from a timer as soon
// as it shows, since it waits for its OK in a nested event loop that would stop the test.
class ErrorDialogs {
 public:
  explicit ErrorDialogs(tk::Tk& tk) : tk_(tk) {
    watch_ = tk.command([this](const tk::Args&) {
      if (tk_.exists(".bgerrorDialog")) {
        ++count_;
        tk_.call({".bgerrorDialog.ok", "invoke"});
      }
      tk_.call({"after", 100, watch_});
    });
    tk.call({"after", 100, watch_});
  }
  ~ErrorDialogs() {
    tk_.call({"after", "cancel", watch_});
    tk_.forget(watch_);
  }
  ErrorDialogs(const ErrorDialogs&) = delete;
  ErrorDialogs& operator=(const ErrorDialogs&) = delete;

  int count() const { return count_; }

 private:
  tk::Tk& tk_;
  std::string watch_;
  int count_ = 0;
};

// The size of the picture a label or button shows; 0 x 0 without one.
inline cv::Size image_size(tk::Tk& tk, const std::string& widget) {
  const std::string img = tk.call({widget, "cget", "-image"});
  if (img.empty()) return {0, 0};
  return {std::stoi(tk.call({"image", "width", img})), std::stoi(tk.call({"image", "height", img}))};
}

// `window` (the root window unless named) as it shows on the screen, 8-bit BGR; empty when the
// screen gives no picture.
inline cv::Mat screenshot(tk::Tk& tk, const std::string& window = ".") {
  const int x = std::stoi(tk.call({"winfo", "rootx", window})), y = std::stoi(tk.call({"winfo", "rooty", window}));
  const int w = std::stoi(tk.call({"winfo", "width", window})), h = std::stoi(tk.call({"winfo", "height", window}));
#ifdef _WIN32
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  cv::Mat shot;
  if (bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    if (BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY)) {
      cv::Mat bgrx(h, w, CV_8UC4, bits);
      cv::cvtColor(bgrx, shot, cv::COLOR_BGRA2BGR);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return shot;
#else
  Tk_Window root = Tk_MainWindow(tk.interp());
  Display* d = Tk_Display(root);
  XImage* img = XGetImage(d, RootWindow(d, Tk_ScreenNumber(root)), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) return {};
  cv::Mat shot(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const unsigned long px = XGetPixel(img, c, r);
      shot.at<cv::Vec3b>(r, c) = {static_cast<uchar>(px & 0xff), static_cast<uchar>((px >> 8) & 0xff),
                                  static_cast<uchar>((px >> 16) & 0xff)};
    }
  }
  XDestroyImage(img);
  return shot;
#endif
}

}  // namespace zandolo::test
