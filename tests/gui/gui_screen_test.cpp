// The control window on the screens users have: run once per screen size (ZANDOLO_TEST_SCREEN,
// "WIDTHxHEIGHT"). On Linux the virtual X server has that size and the window asks the system
// for it; under Wine, whose one X server is larger, the window is given that work area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include <opencv2/imgcodecs.hpp>

#include "capture/display.h"
#include "gui/control_window.h"
#include "gui/style.h"
#include "gui_test_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <X11/Xatom.h>
#endif

namespace zandolo {
namespace {

namespace fs = std::filesystem;

cv::Size test_screen() {
  const char* s = std::getenv("ZANDOLO_TEST_SCREEN");
  int w = 0, h = 0;
  if (!s || std::sscanf(s, "%dx%d", &w, &h) != 2) return {};
  return {w, h};
}

struct Rect {
  int x, y, w, h;
  bool inside(const Rect& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = test_screen();
    ASSERT_GT(screen_.area(), 0) << "ZANDOLO_TEST_SCREEN not set";
    fs::create_directories(app_.path() / "objects");
    // Two rows of tiles.
    for (const char* name : {"Apple", "Beet", "Carrot", "Donut", "Egg", "Fig", "Grape", "Ham", "Kiwi", "Tomato"}) {
      cv::imwrite((app_.path() / "objects" / (std::string(name) + ".png")).string(),
                  cv::Mat(40, 30, CV_8UC4, cv::Scalar(40, 90, 200, 255)));
    }
    configure(app_.path(), data_.path() / "Zandolo");
    area_ = {0, 0, screen_.width, screen_.height};
    before_window();
#ifdef _WIN32
    const cv::Rect area({0, 0}, screen_);
    w_ = std::make_unique<ControlWindow>([area](tk::Tk&) { return area; });
#else
    w_ = std::make_unique<ControlWindow>();
#endif
    test::wait_shown(w_->tk);
    pump(300);
  }

  // Runs just before the window is made.
  virtual void before_window() {}

  void pump(int ms) { test::pump(w_->tk, ms); }
  int num(const char* what, const std::string& w) { return std::stoi(w_->tk.call({"winfo", what, w})); }
  // Where a widget shows on the screen.
  Rect on_screen(const std::string& w) { return {num("rootx", w), num("rooty", w), num("width", w), num("height", w)}; }
  bool big_screen() const { return screen_.width >= 1920; }

  // Every button, check, list, scale, scroll bar and value label of the window.
  std::vector<std::string> controls() {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
      const std::string cls = w_->tk.call({"winfo", "class", w});
      if (cls == "TButton" || cls == "Button" || cls == "TCheckbutton" || cls == "TCombobox" || cls == "TScale" ||
          cls == "TScrollbar" || w.find(".value_") != std::string::npos) {
        found.push_back(w);
      }
      const std::string kids = w_->tk.call({"winfo", "children", w});
      for (int i = 0, n = std::stoi(w_->tk.call({"llength", kids})); i < n; ++i)
        walk(w_->tk.call({"lindex", kids, i}));
    };
    walk(".");
    return found;
  }

  // Each control shows whole inside the work area and the window, inside the view of the canvas
  // that holds it (the panel and the picker scrolled to their ends, then their tops), and is what the pointer
  // meets at its middle.
  void expect_every_control_shown(const std::string& when) {
    const Rect screen = area_, window = on_screen(".");
    EXPECT_TRUE(window.inside(screen)) << when << ": window at " << window.x << "," << window.y << " " << window.w
                                       << "x" << window.h;
    const std::vector<std::string> all = controls();
    EXPECT_EQ(all.size(), 9u + 10 + 1 + 2 * 13 + 8) << when;
    std::set<std::string> seen;
    std::map<std::string, std::string> why;  // what stood in the way, the last time it was looked at
    for (double at : {1.0, 0.0}) {
      w_->tk.call({w_->canvas, "yview", "moveto", at});
      w_->tk.call({w_->tcv, "yview", "moveto", at});
      pump(100);
      for (const std::string& w : all) {
        const Rect r = on_screen(w);
        const Rect view = w.starts_with(w_->inner + ".")    ? on_screen(w_->canvas)
                          : w.starts_with(w_->thumbs + ".") ? on_screen(w_->tcv)
                                                            : window;
        const std::string met = w_->tk.call({"winfo", "containing", r.x + r.w / 2, r.y + r.h / 2});
        if (r.w >= num("reqwidth", w) && r.h >= num("reqheight", w) && r.inside(screen) && r.inside(window) &&
            r.inside(view) && met == w)
          seen.insert(w);
        else
          why[w] = "cut " + std::to_string(r.w < num("reqwidth", w) || r.h < num("reqheight", w)) + ", outside " +
                   std::to_string(!r.inside(screen)) + std::to_string(!r.inside(window)) +
                   std::to_string(!r.inside(view)) + ", met " + met;
      }
    }
    for (const std::string& w : all) {
      const Rect r = on_screen(w);
      EXPECT_TRUE(seen.contains(w)) << when << ": " << w << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                                    << " (" << why[w] << ")";
    }
  }

  // The preview shows a published frame whole, scaled into its area, and the area fits the
  // left column at 16:9.
  void expect_whole_preview(const std::string& when) {
    const Rect pv = on_screen(".body.left.pv"), column = on_screen(".body.left");
    EXPECT_TRUE(pv.inside(column)) << when;
    EXPECT_EQ(pv.h, pv.w * 9 / 16) << when;
    for (cv::Size full : {cv::Size(1280, 720), cv::Size(720, 1280)}) {
      w_->shared->full.store(std::make_shared<const cv::Mat>(full, CV_8UC3, cv::Scalar(0, 255, 0)));
      const cv::Size want = preview_size(full, {pv.w, pv.h});
      test::pump_until(w_->tk, [&] { return w_->display->preview_view().size() == want; });
      EXPECT_EQ(w_->display->preview_view().size(), want) << when << " " << full;
      EXPECT_LE(want.width, pv.w);
      EXPECT_LE(want.height, pv.h);
    }
  }

  cv::Size screen_;
  Rect area_{};  // the work area the window must keep to
  test::TempDir app_, data_;
  std::unique_ptr<ControlWindow> w_;
};

TEST_F(ScreenTest, WindowFitsTheScreenWithEveryControlAtHand) {
  tk::Tk& tk = w_->tk;
#ifndef _WIN32
  ASSERT_EQ(cv::Size(num("screenwidth", "."), num("screenheight", ".")), screen_);
#endif
  if (big_screen()) {
    // Room enough: the sizes the window was laid out for.
    EXPECT_EQ(tk.call({"wm", "minsize", "."}), "1100 800");
    EXPECT_EQ(num("width", "."), 1320);
    EXPECT_EQ(num("height", "."), 880);
    EXPECT_EQ(num("width", ".body.left.pv"), 800);
    EXPECT_EQ(num("height", ".body.left.pv"), 450);
  } else {
    const std::string min = tk.call({"wm", "minsize", "."});
    int mw = 0, mh = 0;
    ASSERT_EQ(std::sscanf(min.c_str(), "%d %d", &mw, &mh), 2);
    EXPECT_LE(mw, screen_.width);
    EXPECT_LE(mh, screen_.height);
  }
  expect_every_control_shown("as opened");
  tk.call({w_->canvas, "yview", "moveto", 0});
  tk.call({w_->tcv, "yview", "moveto", 0});
  pump(100);
  ASSERT_TRUE(cv::imwrite((test::out_dir() / ("control_window_" + std::to_string(screen_.width) + "x" +
                                              std::to_string(screen_.height) + ".png"))
                              .string(),
                          test::screenshot(tk)));
  expect_whole_preview("as opened");

  // Buttons at the foot of the panel and under the picker work when clicked.
  w_->tk.call({w_->canvas, "yview", "moveto", 1.0});
  pump(100);
  w_->V->set("obj_size", 30);
  EXPECT_EQ(test::click(tk, w_->inner + ".reset"), w_->inner + ".reset");
  EXPECT_EQ(w_->V->get_int("obj_size"), 70);
  const test::Box box = test::with_box(tk, [&] { test::click(tk, w_->inner + ".links.about"); });
  EXPECT_EQ(box.title, "About Zandolo");

  // At the smallest size the user may give it.
#ifdef _WIN32
  // Laid out for Segoe UI's widths; Wine, for one, has no Segoe UI.
  if (tk.call({"font", "actual", font(11), "-family"}) != FONT) return;
#endif
  const std::string min = tk.call({"wm", "minsize", "."});
  int mw = 0, mh = 0;
  ASSERT_EQ(std::sscanf(min.c_str(), "%d %d", &mw, &mh), 2);
  tk.call({"wm", "geometry", ".", std::to_string(mw) + "x" + std::to_string(mh)});
  pump(300);
  ASSERT_EQ(num("width", "."), mw);
  ASSERT_EQ(num("height", "."), mh);
  expect_every_control_shown("at the minimum size");
  expect_whole_preview("at the minimum size");
}

// The picker shows whole rows of tiles in the height the window gives it, a wheel notch moves
// it one row, and its scroll bar stands right beside the tiles.
TEST_F(ScreenTest, PickerShowsWholeRowsAndScrollsByRows) {
  tk::Tk& tk = w_->tk;
  const int row = num("reqheight", w_->thumbs + ".t0") + 6;
  auto check_rows = [&](const std::string& when) {
    const Rect tcv = on_screen(w_->tcv);
    EXPECT_EQ(tcv.h % row, 0) << when << ": " << tcv.h << " for rows of " << row << "; asked "
                              << num("reqheight", w_->tcv) << ", column " << num("height", ".body.left");
    EXPECT_GE(tcv.h, row) << when;
    // Less than a row of room is left unused below the import buttons.
    const Rect obtns = on_screen(".body.left.objrow.obtns"), window = on_screen(".");
    EXPECT_LT(window.y + window.h - (obtns.y + obtns.h), row) << when;
    return tcv.h / row;
  };
  const int rows = check_rows("as opened");
  const Rect tiles = on_screen(w_->thumbs + ".t6"), bar = on_screen(".body.left.objrow.pick.tsb");
  EXPECT_GE(bar.x, tiles.x + tiles.w);
  EXPECT_LE(bar.x, tiles.x + tiles.w + 6);

  // A long list: one notch, one row; the rows shown stay whole.
  for (int i = 0; i < 30; ++i) {
    tk.call({"frame", w_->thumbs + ".more" + std::to_string(i), "-width", 10, "-height", row - 6});
    tk.call({"grid", w_->thumbs + ".more" + std::to_string(i), "-row", 2 + i, "-column", 0, "-pady", 3});
  }
  pump(200);
  tk.call({"event", "generate", w_->tcv, "<Enter>", "-when", "now"});
  for (int notch = 1; notch <= 2; ++notch) {
    tk.call({"event", "generate", w_->tcv, "<MouseWheel>", "-delta", -120, "-when", "now"});
    tk.update();
    EXPECT_EQ(std::stoi(tk.call({w_->tcv, "canvasy", 0})), notch * row);
  }
  tk.call({"event", "generate", w_->tcv, "<Leave>", "-when", "now"});

  if (big_screen()) {
    // A taller window gives the picker more rows.
    tk.call({"wm", "geometry", ".", "1600x1000"});
    pump(300);
    EXPECT_GT(check_rows("at 1600x1000"), rows);
  }
}

// A long status (a snapshot's path) wraps within the window: its end and the frame rate stay
// in view, at the window's smallest width too.
TEST_F(ScreenTest, StatusLineKeepsItsEndInView) {
  tk::Tk& tk = w_->tk;
  const std::string path = "C:\\Users\\Someone With A Long Name\\AppData\\Roaming\\Zandolo\\snapshots\\"
                           "a folder a user made\\yet another folder\\snapshot_20261217_210256.png";
  w_->shared->log("Saved transparent PNG: " + path);
  w_->shared->fps.store(30);
  w_->shared->running.store(true);
  const std::string min = tk.call({"wm", "minsize", "."});
  int mw = 0, mh = 0;
  ASSERT_EQ(std::sscanf(min.c_str(), "%d %d", &mw, &mh), 2);
  for (const std::string& size : {std::string(), std::to_string(mw) + "x" + std::to_string(mh)}) {
    if (!size.empty()) tk.call({"wm", "geometry", ".", size});
    pump(300);
    const std::string text = tk.call({w_->status, "cget", "-text"});
    EXPECT_TRUE(text.ends_with("snapshot_20261217_210256.png   |   30 fps")) << text;
    const Rect status = on_screen(w_->status), window = on_screen("."), row = on_screen(".body.left.row");
    // Every line of it shows: the label is as high as its lines ask, inside the window, above the camera row.
    EXPECT_EQ(std::stoi(tk.call({w_->status, "cget", "-wraplength"})), status.w) << size;
    EXPECT_GE(status.h, num("reqheight", w_->status)) << size;
    EXPECT_GT(num("reqheight", w_->status), 2 * std::stoi(tk.call({"font", "metrics", font(10), "-linespace"})) - 1)
        << "one line holds it all: " << size;
    EXPECT_TRUE(status.inside(window)) << size;
    EXPECT_LE(status.y + status.h, row.y) << size;
  }
  w_->shared->running.store(false);
}

#ifndef _WIN32
// A desktop with a panel at the top and a dock at the bottom: the window keeps to the work
// area the window manager publishes, as it does to the taskbar's on Windows.
class PanelsTest : public ScreenTest {
 protected:
  void before_window() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    area_ = {0, 32, screen_.width, screen_.height - 32 - 40};
    long v[4] = {area_.x, area_.y, area_.w, area_.h};
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_WORKAREA", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v), 4);
    XSync(display_, False);
  }
  void TearDown() override {
    if (!display_) return;
    XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_WORKAREA", False));
    XCloseDisplay(display_);
  }
  Display* display_ = nullptr;
};

TEST_F(PanelsTest, WindowKeepsToTheWindowManagersWorkArea) {
  if (big_screen()) {
    EXPECT_EQ(num("height", "."), 880);  // room enough: the window keeps its size
    return;
  }
  const Rect window = on_screen(".");
  EXPECT_EQ(window.y, area_.y);
  EXPECT_EQ(window.h, area_.h);
  expect_every_control_shown("between the panels");
}
#endif

}  // namespace
}  // namespace zandolo
