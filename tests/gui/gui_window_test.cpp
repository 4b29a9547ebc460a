// The control window, built for real on a virtual X server, from program and data folders
// made for each test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <set>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "gui/control_window.h"
#include "gui/scrolling.h"
#include "gui/style.h"
#include "gui/text_viewer.h"
#include "gui_test_support.h"
#include "library/settings.h"
#include "test_support.h"

namespace zandolo {
namespace {

namespace fs = std::filesystem;

const std::string HINT = "Pick an object, click START CAMERA, look straight at the camera, then click Recenter.";

class WindowTest : public ::testing::Test {
 protected:
  // A program folder with two objects and, unless told otherwise, the shipped icon; the data
  // folder holds `settings`.
  void start(const std::string& settings = "", bool icon = true) {
    for (const char* name : {"Beta", "Alpha"}) {
      cv::imwrite((app_.path() / "objects" / (std::string(name) + ".png")).string(),
                  cv::Mat(40, 30, CV_8UC4, cv::Scalar(40, 90, 200, 255)));
    }
    if (icon) {
      for (const char* file : {"icon.png", "icon.ico"}) fs::copy_file(test::program_dir() / file, app_.path() / file);
    }
    configure(app_.path(), data_.path() / "Zandolo");
    if (!settings.empty()) test::write_file(SETTINGS, settings);
    w_ = std::make_unique<ControlWindow>();
    test::wait_shown(w_->tk);
    pump(100);
  }

  void SetUp() override { fs::create_directories(app_.path() / "objects"); }

  // Runs the event loop for `ms` milliseconds of wall time.
  void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && w_->tk.exists(".")) {
      w_->tk.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string get(const std::string& widget, const char* option) { return w_->tk.call({widget, "cget", option}); }
  std::string value_text(const std::string& key) { return get(w_->panel->value_path(key), "-text"); }

  test::TempDir app_, data_;
  std::unique_ptr<ControlWindow> w_;
};

TEST_F(WindowTest, StartsFromOddSettings) {
  start(R"({"obj_size": "big", "eye_gap": -12.7, "tint": null, "brows": "maybe", "mouth_size": 500,
            "mirror": "yes", "object": "Lost object", "extra": {"a": 1}, "per_object": [1, 2],
            "feather": "soft"})",
        /*icon=*/false);
  tk::Tk& tk = w_->tk;
  EXPECT_EQ(tk.call({"wm", "title", "."}), "Zandolo 1.0.0");
  EXPECT_EQ(tk.call({"wm", "minsize", "."}), "1100 800");
  EXPECT_EQ(tk.call({"winfo", "width", "."}), "1320");
  EXPECT_EQ(tk.call({"winfo", "height", "."}), "880");
  EXPECT_EQ(get(w_->status, "-text"), HINT);
  EXPECT_EQ(get(w_->preview, "-text"), "Click START CAMERA");
  EXPECT_EQ(tk.call({"winfo", "width", ".body.left.pv"}), "800");
  EXPECT_EQ(tk.call({"winfo", "height", ".body.left.pv"}), "450");

  // The lost name gives way to the first listed object, with that object's fit (none saved:
  // the defaults); the lost object's values are kept as its own fit, as a click would keep them.
  EXPECT_EQ(w_->V->get_text("object"), "Alpha");
  const Params p = *w_->shared->params.load();
  EXPECT_EQ(p.object, "Alpha");
  EXPECT_EQ(p.obj_size, 70);
  EXPECT_EQ(p.eye_gap, 0);
  EXPECT_EQ(p.mouth_size, 100);
  EXPECT_EQ(w_->per_object, (json{{"Lost object",
                                   {{"obj_size", 70}, {"eye_size", 100}, {"mouth_size", 220},  // "big" unreadable,
                                    // 500 set to the scale's end
                                    {"eye_gap", -12}, {"eye_y", 0}, {"mouth_y", 0}}}}));  // [1, 2] gave none
  EXPECT_EQ(p.tint, 0);
  EXPECT_EQ(p.feather, 35);
  EXPECT_TRUE(p.brows);
  EXPECT_TRUE(p.mirror);
  // The boxes show what params read.
  EXPECT_EQ(tk.call({".body.left.row.mirror", "instate", "selected"}), "1");
  EXPECT_EQ(tk.call({w_->inner + ".check_brows", "instate", "selected"}), "1");
  EXPECT_EQ(value_text("feather"), "");  // never readable
  EXPECT_EQ(value_text("tint"), "0%");
}

TEST_F(WindowTest, PanelRowsValuesAndReset) {
  start();
  const struct {
    const char* key;
    const char* label;
    const char* from;
    const char* to;
    const char* value;
  } sliders[] = {
      {"obj_size", "Object size", "20", "130", "70%"},     {"eye_size", "Eye size", "40", "220", "100%"},
      {"mouth_size", "Mouth size", "40", "220", "100%"},   {"eye_gap", "Eye spacing", "-60", "80", "0"},
      {"eye_y", "Eye height", "-100", "100", "0"},         {"mouth_y", "Mouth height", "-100", "100", "0"},
      {"feather", "Edge softness", "0", "100", "35%"},     {"tint", "Match object color", "0", "100", "75%"},
      {"follow", "Follow head", "0", "100", "45%"},        {"tilt", "Tilt with head", "0", "150", "100%"},
      {"turn", "3D turn effect", "0", "150", "60%"},       {"bounce", "Bounce when talking", "0", "100", "35%"},
      {"smooth", "Smoothing", "0", "100", "55%"},
  };
  tk::Tk& tk = w_->tk;
  const std::string inner = w_->inner;
  for (const auto& s : sliders) {
    EXPECT_EQ(get(inner + ".name_" + s.key, "-text"), s.label);
    const std::string scale = w_->panel->scale_path(s.key);
    EXPECT_EQ(tk.call({"expr", "double(" + get(scale, "-from") + ")"}), std::string(s.from) + ".0") << s.key;
    EXPECT_EQ(tk.call({"expr", "double(" + get(scale, "-to") + ")"}), std::string(s.to) + ".0") << s.key;
    EXPECT_EQ(value_text(s.key), s.value) << s.key;
  }
  // The rows stand in their order, the headings among them.
  const std::vector<std::string> order{"heading0", "name_obj_size", "name_eye_size", "name_mouth_size",
                                       "name_eye_gap", "name_eye_y", "name_mouth_y", "check_brows",
                                       "heading8", "name_feather", "name_tint", "heading11", "name_follow",
                                       "name_tilt", "name_turn", "name_bounce", "name_smooth", "heading17",
                                       "name_background", "name_resolution", "reset", "output", "hint", "links"};
  for (size_t row = 0; row < order.size(); ++row) {
    EXPECT_EQ(tk.call({"dict", "get", tk.call({"grid", "info", inner + "." + order[row]}), "-row"}),
              std::to_string(row))
        << order[row];
  }
  EXPECT_EQ(get(inner + ".heading0", "-text"), "Fit (saved per object)");
  EXPECT_EQ(get(inner + ".check_brows", "-text"), "Include eyebrows");
  EXPECT_EQ(get(inner + ".combo_background", "-values"),
            "{Green screen} {Blue screen} Magenta Black White {Dark gray}");
  EXPECT_EQ(get(inner + ".combo_resolution", "-values"),
            "{1280 x 720} {1920 x 1080} {1080 x 1080 (square)} {720 x 1280 (vertical)}");
  EXPECT_EQ(get(inner + ".output", "-text"), "Open output window (for OBS Window Capture)");

  // A scale moved to fractional positions; the label follows its variable.
  tk.call({w_->panel->scale_path("obj_size"), "set", 70.6});
  tk.call({w_->panel->scale_path("eye_gap"), "set", -12.7});
  tk.call({w_->panel->scale_path("feather"), "set", 12});
  w_->V->set("brows", false);
  w_->V->set("background", "Magenta");
  EXPECT_EQ(value_text("obj_size"), "70%");
  EXPECT_EQ(value_text("eye_gap"), "-12");
  EXPECT_EQ(w_->params().obj_size, 70);
  EXPECT_EQ(w_->params().eye_gap, -12);
  // A text that is no number leaves the label as it was.
  w_->V->set("eye_y", "abc");
  EXPECT_EQ(value_text("eye_y"), "0");

  tk.call({inner + ".reset", "invoke"});
  const char* fit_values[] = {"70%", "100%", "100%", "0", "0", "0"};
  for (size_t i = 0; i < FIT_KEYS.size(); ++i) EXPECT_EQ(value_text(FIT_KEYS[i]), fit_values[i]) << FIT_KEYS[i];
  Params p = w_->params();
  EXPECT_EQ(p.feather, 12);  // look, motion, check and lists keep their values
  EXPECT_FALSE(p.brows);
  EXPECT_EQ(p.background, "Magenta");
}

TEST_F(WindowTest, WheelScrollsPanelOrPicker) {
  const struct {
    int delta, units;
  } cases[] = {{-120, 1}, {120, -1}, {240, -2}, {-240, 2}, {60, 0}, {-119, 0}, {119, 0}, {-359, 2}};
  for (const auto& c : cases) EXPECT_EQ(wheel_units(c.delta), c.units) << c.delta;

  start();
  tk::Tk& tk = w_->tk;
  // A tall last row, so the panel has room to scroll.
  tk.call({"frame", w_->inner + ".tall", "-height", 3000, "-width", 10});
  tk.call({"grid", w_->inner + ".tall", "-row", 99});
  pump(200);
  auto top = [&](const std::string& canvas) { return std::stod(tk.call({"lindex", tk.call({canvas, "yview"}), 0})); };
  auto wheel = [&](const std::string& widget, int delta) {
    tk.call({"event", "generate", widget, "<MouseWheel>", "-delta", delta, "-when", "now"});
    tk.update();
  };
  const std::string preview = w_->preview;
  ASSERT_LT(std::stod(tk.call({"lindex", tk.call({w_->canvas, "yview"}), 1})), 1.0) << "panel fits, nothing to scroll";

  wheel(preview, -120);
  const double one = top(w_->canvas);
  EXPECT_GT(one, 0.0);
  wheel(preview, 60);
  EXPECT_EQ(top(w_->canvas), one);
  wheel(preview, -240);
  EXPECT_NEAR(top(w_->canvas), 3 * one, 1e-3);
#ifdef _WIN32
  // Buttons 4 and 5 are the mouse's side buttons on Windows, not the wheel.
  tk.call({"event", "generate", preview, "<Button-4>", "-when", "now"});
  tk.update();
  EXPECT_NEAR(top(w_->canvas), 3 * one, 1e-3);
#else
  tk.call({"event", "generate", preview, "<Button-4>", "-when", "now"});  // X11's wheel away from the user
  tk.update();
  EXPECT_NEAR(top(w_->canvas), 2 * one, 1e-3);
  tk.call({"event", "generate", preview, "<Button-5>", "-when", "now"});
  tk.update();
  EXPECT_NEAR(top(w_->canvas), 3 * one, 1e-3);
#endif

  // Over the picker the wheel scrolls the picker; a tall tile area gives it room.
  tk.call({"frame", w_->thumbs + ".tall", "-height", 2000, "-width", 100});
  tk.call({"grid", w_->thumbs + ".tall", "-row", 99, "-column", 0});
  pump(100);
  tk.call({"event", "generate", w_->tcv, "<Enter>", "-when", "now"});
  tk.call({"event", "generate", w_->tcv, "<Leave>", "-detail", "NotifyInferior", "-when", "now"});
  wheel(preview, -120);
  EXPECT_GT(top(w_->tcv), 0.0);
  EXPECT_NEAR(top(w_->canvas), 3 * one, 1e-3);
  tk.call({"event", "generate", w_->tcv, "<Leave>", "-when", "now"});
  wheel(preview, 120);
  EXPECT_NEAR(top(w_->canvas), 2 * one, 1e-3);
}

TEST_F(WindowTest, TextViewers) {
  start();
  tk::Tk& tk = w_->tk;
  auto text_of = [&](const std::string& win) { return tk.call({win + ".text", "get", "1.0", "end-1c"}); };

  // No EULA.txt in the program folder.
  std::string win = show_text(tk, "Terms of use", "EULA.txt");
  pump(100);
  EXPECT_EQ(tk.call({"wm", "title", win}), "Terms of use");
  EXPECT_EQ(tk.call({"winfo", "width", win}), "760");
  EXPECT_EQ(tk.call({"winfo", "height", win}), "600");
  EXPECT_EQ(text_of(win), "EULA.txt is missing.");
  EXPECT_EQ(get(win + ".text", "-state"), "disabled");

  const struct {
    std::string bytes, shown;
  } files[] = {
      {"line one\r\nline two\rthree\n", "line one\nline two\nthree\n"},
      {"caf\xe9 cr\xe8me", "THIRD_PARTY_NOTICES.txt is missing."},        // one-byte code page
      {"\xef\xbb\xbf" "B\xc3\xa4r \xf0\x9f\x98\x80", "\xef\xbb\xbf" "B\xc3\xa4r \xf0\x9f\x98\x80"},  // BOM stays
      {"a\xed\xa0\x80z", "THIRD_PARTY_NOTICES.txt is missing."},         // a coded surrogate
  };
  for (const auto& f : files) {
    test::write_file(APP / "THIRD_PARTY_NOTICES.txt", f.bytes);
    tk.call({w_->inner + ".links.licenses", "invoke"});
    std::string last = tk.call({"lindex", tk.call({"winfo", "children", "."}), "end"});
    EXPECT_EQ(tk.call({"wm", "title", last}), "Third-party licenses");
    EXPECT_EQ(text_of(last), f.shown);
    // Typing changes nothing.
    tk.call({"event", "generate", last + ".text", "<KeyPress>", "-keysym", "x", "-when", "now"});
    EXPECT_EQ(text_of(last), f.shown);
  }
}

// What is no regular file shows the missing line at once: a folder, a FIFO with no writer
// (opening it would wait for one), a device; a link to a regular file is read through.
TEST_F(WindowTest, TextViewerOfWhatIsNoFile) {
  start();
  tk::Tk& tk = w_->tk;
  const fs::path eula = APP / "EULA.txt";
  const fs::path real = data_.path() / "terms.txt";
  test::write_file(real, "Be kind.\r\n");
  const struct {
    const char* kind;
    std::function<void()> make;
    std::string shown;
  } cases[] = {
      {"folder", [&] { fs::create_directories(eula / "inside"); }, "EULA.txt is missing."},
#ifndef _WIN32  // Windows keeps no FIFOs in folders and makes links only for administrators
      {"fifo", [&] { ASSERT_EQ(mkfifo(eula.c_str(), 0600), 0); }, "EULA.txt is missing."},
      {"device", [&] { fs::create_symlink("/dev/null", eula); }, "EULA.txt is missing."},
      {"link to a folder", [&] { fs::create_symlink(data_.path(), eula); }, "EULA.txt is missing."},
      {"link to a file", [&] { fs::create_symlink(real, eula); }, "Be kind.\n"},
#endif
  };
  for (const auto& c : cases) {
    fs::remove_all(eula);
    c.make();
    tk.call({w_->inner + ".links.terms", "invoke"});
    const std::string last = tk.call({"lindex", tk.call({"winfo", "children", "."}), "end"});
    EXPECT_EQ(tk.call({"wm", "title", last}), "Terms of use") << c.kind;
    EXPECT_EQ(tk.call({last + ".text", "get", "1.0", "end-1c"}), c.shown) << c.kind;
  }
}

TEST_F(WindowTest, AboutBoxAndRecenter) {
  start();
  tk::Tk& tk = w_->tk;
  const test::Box box = test::with_box(tk, [&] { tk.call({w_->inner + ".links.about", "invoke"}); });
  EXPECT_EQ(box.title, "About Zandolo");
  EXPECT_EQ(box.message,
            "Zandolo 1.0.0\n\nRuns entirely on your PC. Your camera video is never uploaded.\n\n"
            "Face tracking: Google MediaPipe (Apache License 2.0).\nOther open-source parts are listed under Licenses.");

  // Before the camera ever ran, and then before any face, nothing is recentred and the
  // status says what must come first.
  tk.call({w_->recenter_btn, "invoke"});
  pump(60);
  EXPECT_EQ(get(w_->status, "-text"), "Start the camera first, then look straight at it and click Recenter.");
  w_->shared->full.store(std::make_shared<const cv::Mat>(720, 1280, CV_8UC3, cv::Scalar(0, 255, 0)));
  tk.call({w_->recenter_btn, "invoke"});
  pump(60);
  EXPECT_EQ(get(w_->status, "-text"), "No face seen yet: look straight at the camera, then click Recenter.");
  EXPECT_EQ(w_->engine->neutral()->yaw, 0.0);
  EXPECT_EQ(w_->engine->neutral()->pitch, 0.0);
}

// Values a hand-edited settings file holds beyond a scale's ends are set to the nearer end as
// they reach the controls, fits restored later as well; the file itself keeps what the user
// wrote until the window saves.
TEST_F(WindowTest, LoadedValuesAreClampedToTheirScales) {
  const std::string written = R"({"feather": 100000, "obj_size": 1000, "eye_gap": -500, "tint": 40, "smooth": "x",
            "object": "Alpha", "per_object": {"Beta": {"eye_size": 9999, "mouth_y": -101}}})";
  start(written);
  const struct {
    const char* key;
    const char* label;
  } shown[] = {{"feather", "100%"}, {"obj_size", "130%"}, {"eye_gap", "-60"}, {"tint", "40%"}};
  for (const auto& c : shown) EXPECT_EQ(value_text(c.key), c.label) << c.key;
  Params p = w_->params();
  EXPECT_EQ(p.feather, 100);
  EXPECT_EQ(p.obj_size, 130);
  EXPECT_EQ(p.eye_gap, -60);
  EXPECT_EQ(p.smooth, 55);  // no number: the default, as before
  EXPECT_EQ(test::read_file(SETTINGS), written);

  w_->choose("Beta");
  EXPECT_EQ(value_text("eye_size"), "220%");
  EXPECT_EQ(value_text("mouth_y"), "-100");
  w_->on_close();
  const json saved = json::parse(test::read_file(SETTINGS));
  EXPECT_EQ(saved["feather"], 100);
  EXPECT_EQ(saved["eye_size"], 220);
  EXPECT_EQ(saved["per_object"]["Alpha"]["obj_size"], 130);
}

TEST_F(WindowTest, CloseSavesCurrentValuesThenDestroys) {
  start(R"({"object": "Beta", "eye_size": "huge", "extra": 1,
            "per_object": {"Alpha": {"obj_size": 90}, "Bad": 3}})");
  tk::Tk& tk = w_->tk;
  tk.call({w_->panel->scale_path("obj_size"), "set", 88.9});
  w_->V->set("camera", 3);
  w_->shared->running.store(true);
  tk.call({tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(w_->shared->running.load());

  json saved = json::parse(test::read_file(SETTINGS));
  json expected = to_json(w_->params());
  expected["per_object"] = {{"Alpha", {{"obj_size", 90}}},
                            {"Beta",
                             {{"obj_size", 88}, {"eye_size", 100}, {"mouth_size", 100},  // "huge" stored as default
                              {"eye_gap", 0}, {"eye_y", 0}, {"mouth_y", 0}}}};
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(saved["camera"], 3);
  EXPECT_EQ(saved["object"], "Beta");
  EXPECT_FALSE(saved.contains("extra"));

  // Closing twice writes the same again; the window goes about 200 ms later, once.
  tk.call({tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_EQ(json::parse(test::read_file(SETTINGS)), expected);
  pump(120);
  EXPECT_TRUE(tk.exists("."));
  pump(400);
  EXPECT_FALSE(tk.exists("."));
}

// A settings file saved with a byte-order mark (as older Notepad saves it) gives the defaults,
// and the close moves it aside before it writes the new file: nothing the user had is lost.
TEST_F(WindowTest, UnreadableSettingsAreMovedAsideOnClose) {
  const std::string notepad = "\xEF\xBB\xBF{\"object\": \"Beta\", \"tint\": 10}";
  start(notepad);
  EXPECT_EQ(w_->V->get_text("object"), "Alpha");
  EXPECT_EQ(w_->params().tint, 75);
  w_->tk.call({w_->tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  EXPECT_EQ(test::read_file(unreadable_settings_copy(1)), notepad);
  EXPECT_EQ(json::parse(test::read_file(SETTINGS))["tint"], 75);
  EXPECT_EQ(unreadable_settings_copy(1), fs::path(SETTINGS.string() + ".unreadable"));
}

// At the default size the window stands as laid out; at the minimum size every control shows
// whole inside the window, those of the panel once it is scrolled to them.
TEST_F(WindowTest, EveryControlShowsAtTheMinimumSize) {
  for (const char* name : {"Carrot", "Donut", "Egg", "Fig", "Grape"}) {  // a row of seven with Alpha and Beta
    cv::imwrite((app_.path() / "objects" / (std::string(name) + ".png")).string(),
                cv::Mat(40, 30, CV_8UC4, cv::Scalar(40, 90, 200, 255)));
  }
  start();
  tk::Tk& tk = w_->tk;
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk.call({"winfo", what, w})); };
  struct Rect {
    int x, y, w, h;
    bool inside(const Rect& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
  };
  // Where a widget shows in the root window.
  auto rect = [&](const std::string& w) {
    return Rect{num("rootx", w) - num("rootx", "."), num("rooty", w) - num("rooty", "."), num("width", w),
                num("height", w)};
  };

  // The default size: the left column beside the panel, the preview area 800 x 450 centred in
  // it, the panel's canvas 400 wide down to the window's foot with its scroll bar beside it,
  // the picker's canvas two whole rows of tiles high with the import row right under it.
  const Rect left = rect(".body.left"), pv = rect(".body.left.pv"), canvas = rect(w_->canvas);
  const Rect sb = rect(".body.right.sb"), tcv = rect(w_->tcv), obtns = rect(".body.left.objrow.obtns");
  EXPECT_EQ(left.x, 14);
  EXPECT_EQ(left.x + left.w + 12, canvas.x);
  EXPECT_EQ(pv.w, 800);
  EXPECT_EQ(pv.h, 450);
  EXPECT_EQ(pv.x, left.x + (left.w - 800) / 2);
  EXPECT_EQ(canvas.w, 400);
  EXPECT_EQ(canvas.y + canvas.h, 880);
  EXPECT_EQ(sb.x, canvas.x + 400);
  EXPECT_EQ(sb.x + sb.w, 1320 - 14);
  const int row = std::stoi(tk.call({"winfo", "reqheight", w_->thumbs + ".t0"})) + 6;
  EXPECT_EQ(tcv.h, 2 * row);
  EXPECT_EQ(obtns.y, tcv.y + tcv.h + 4);

#ifdef _WIN32
  // The minimum size is laid out for Segoe UI's widths; Wine, for one, has no Segoe UI.
  if (const std::string family = tk.call({"font", "actual", font(11), "-family"}); family != FONT)
    GTEST_SKIP() << "no Segoe UI here: Tk took " << family;
#endif
  tk.call({"wm", "geometry", ".", "1100x800"});
  pump(300);
  ASSERT_EQ(tk.call({"winfo", "geometry", "."}), "1100x800+0+0");
  // The preview area shrinks to the left column's width, 16:9, whole inside the column.
  const Rect small = rect(".body.left.pv"), column = rect(".body.left");
  EXPECT_TRUE(small.inside(column));
  EXPECT_EQ(small.w, column.w);
  EXPECT_EQ(small.h, small.w * 9 / 16);
  // Every button, check, list, scale, scroll bar and value label of the window.
  std::vector<std::string> controls;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    const std::string cls = tk.call({"winfo", "class", w});
    if (cls == "TButton" || cls == "Button" || cls == "TCheckbutton" || cls == "TCombobox" || cls == "TScale" ||
        cls == "TScrollbar" || w.find(".value_") != std::string::npos) {
      controls.push_back(w);
    }
    const std::string kids = tk.call({"winfo", "children", w});
    for (int i = 0, n = std::stoi(tk.call({"llength", kids})); i < n; ++i) walk(tk.call({"lindex", kids, i}));
  };
  walk(".");
  EXPECT_EQ(controls.size(), 9u + 7 + 1 + 2 * 13 + 8);  // left column, tiles, panel: scroll bar, sliders, others
  // Shown whole: at its full requested size, inside the window and inside the view of the
  // canvas that holds it, and the widget itself is what the pointer meets at its middle.
  const Rect window{0, 0, 1100, 800};
  auto shown = [&](const std::string& w) {
    const Rect r = rect(w);
    const Rect view = w.starts_with(w_->inner + ".")    ? rect(w_->canvas)
                      : w.starts_with(w_->thumbs + ".") ? rect(w_->tcv)
                                                        : window;
    const std::string met = tk.call({"winfo", "containing", num("rootx", w) + r.w / 2, num("rooty", w) + r.h / 2});
    return r.w >= num("reqwidth", w) && r.h >= num("reqheight", w) && r.inside(window) && r.inside(view) && met == w;
  };
  std::set<std::string> seen;
  for (double at : {1.0, 0.0}) {  // the panel scrolled to its end, then to its top
    tk.call({w_->canvas, "yview", "moveto", at});
    pump(100);
    for (const std::string& w : controls) {
      if (shown(w)) seen.insert(w);
    }
  }
  for (const std::string& w : controls) {
    const Rect r = rect(w);
    EXPECT_TRUE(seen.contains(w)) << w << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "control_window_minimum.png").string(), test::screenshot(tk)));
}

// WCAG's contrast ratio of two colours (8-bit BGR), from 1 to 21.
double contrast(cv::Vec3b a, cv::Vec3b b) {
  auto luminance = [](cv::Vec3b c) {
    auto lin = [](uchar v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.0722 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.2126 * lin(c[2]);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a button's text on the screen: its face is the most common colour of
// `area`, its text the pixel that stands out most from it.
double text_contrast(const cv::Mat& area) {
  std::map<std::tuple<uchar, uchar, uchar>, int> counts;
  for (auto it = area.begin<cv::Vec3b>(); it != area.end<cv::Vec3b>(); ++it) ++counts[{(*it)[0], (*it)[1], (*it)[2]}];
  const auto face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  const cv::Vec3b bg{std::get<0>(face->first), std::get<1>(face->first), std::get<2>(face->first)};
  double best = 1;
  for (auto it = area.begin<cv::Vec3b>(); it != area.end<cv::Vec3b>(); ++it) best = std::max(best, contrast(bg, *it));
  return best;
}

// Every button's text stays readable in every state (normal, under the pointer, held down,
// disabled), read from screenshots of the window.
TEST_F(WindowTest, ButtonTextIsReadableInEveryState) {
  EXPECT_NEAR(contrast({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
  EXPECT_LT(contrast({231, 235, 238}, {241, 244, 238}), 1.1);  // the hover the users met
  start(R"({"object": "Alpha"})");  // one tile highlighted, one not
  tk::Tk& tk = w_->tk;
  std::vector<std::string> themed, tiles;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    const std::string cls = tk.call({"winfo", "class", w});
    if (cls == "TButton" || cls == "TCheckbutton") themed.push_back(w);
    if (cls == "Button") tiles.push_back(w);
    const std::string kids = tk.call({"winfo", "children", w});
    for (int i = 0, n = std::stoi(tk.call({"llength", kids})); i < n; ++i) walk(tk.call({"lindex", kids, i}));
  };
  walk(".");
  ASSERT_EQ(themed.size(), 13u);  // 11 buttons, 2 checks
  ASSERT_EQ(tiles.size(), 2u);
  const int caption = std::stoi(tk.call({"font", "metrics", font(8), "-linespace"}));
  const struct {
    const char* name;
    const char* ttk_state;
    const char* tile_state;
  } states[] = {{"normal", "", "normal"}, {"hover", "active", "active"}, {"pressed", "active pressed", "active"},
                {"disabled", "disabled", "disabled"}};
  for (const auto& st : states) {
    for (const std::string& w : themed) {
      tk.call({w, "state", tk::list({"!active", "!pressed", "!disabled", "!focus"})});
      if (*st.ttk_state) tk.call({w, "state", st.ttk_state});
    }
    for (const std::string& w : tiles) tk.call({w, "configure", "-state", st.tile_state});
    pump(100);
    const cv::Mat shot = test::screenshot(tk);
    ASSERT_FALSE(shot.empty());
    auto area = [&](const std::string& w) {
      auto num = [&](const char* what, const std::string& of) { return std::stoi(tk.call({"winfo", what, of})); };
      return cv::Rect(num("rootx", w) - num("rootx", "."), num("rooty", w) - num("rooty", "."), num("width", w),
                      num("height", w));
    };
    for (const std::string& w : themed) {
      cv::Rect r = area(w);
      r = cv::Rect(r.x + 3, r.y + 3, r.width - 6, r.height - 6) & cv::Rect({0, 0}, shot.size());
      if (r.area() == 0) continue;  // a row of the panel scrolled out of view
      EXPECT_GE(text_contrast(shot(r)), 4.5) << w << " " << st.name;
    }
    for (const std::string& w : tiles) {
      const cv::Rect r = area(w);
      EXPECT_GE(text_contrast(shot(cv::Rect(r.x + 2, r.y + r.height - caption - 2, r.width - 4, caption))), 4.5)
          << w << " " << st.name;
    }
  }
}

// With a font wider than the one the panel was laid out for (Wine has no Segoe UI), the
// panel widens to its rows rather than cut off their value labels.
TEST_F(WindowTest, PanelWidensToAWiderFont) {
  start();
  tk::Tk& tk = w_->tk;
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk.call({"winfo", what, w})); };
  EXPECT_EQ(num("width", w_->canvas), 400);
  tk.call({"ttk::style", "configure", ".", "-font", font(16)});
  pump(300);
  EXPECT_GT(num("width", w_->canvas), 400);
  EXPECT_EQ(num("width", w_->canvas), num("width", w_->inner));
  const std::string value = w_->panel->value_path("obj_size");
  EXPECT_LE(num("rootx", value) + num("width", value), num("rootx", w_->canvas) + num("width", w_->canvas));
}

// Saves a picture of the whole window for a look.
TEST_F(WindowTest, Screenshot) {
  fs::copy_file(test::program_dir() / "EULA.txt", app_.path() / "EULA.txt");
  start();
  pump(500);
  tk::Tk& tk = w_->tk;
  const cv::Mat shot = test::screenshot(tk);
  ASSERT_EQ(shot.size(), cv::Size(1320, 880));
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "control_window.png").string(), shot));
  // The background colour fills the corner, the preview is black.
  EXPECT_EQ(shot.at<cv::Vec3b>(2, 2), cv::Vec3b(0x1c, 0x18, 0x12));
  EXPECT_EQ(shot.at<cv::Vec3b>(300, 300), cv::Vec3b(0, 0, 0));
}

}  // namespace
}  // namespace zandolo
