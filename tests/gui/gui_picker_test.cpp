// The object picker and the import buttons in the real window on a virtual X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gui/control_window.h"
#include "gui/thumbnail.h"
#include "gui_test_support.h"
#include "library/imports.h"
#include "library/pack.h"
#include "library/registry.h"
#include "platform/path_text.h"
#include "library_test_support.h"
#include "test_support.h"

namespace zandolo {
namespace {

const cv::Vec3b CARD_BGR{42, 36, 27};

TEST(Thumbnail, SizeAndPlaceOnTheTile) {
  const struct {
    cv::Size picture, shrunk;
    cv::Point at;
  } cases[] = {
      {{30, 20}, {30, 20}, {20, 25}},  {{1400, 700}, {64, 32}, {3, 19}}, {{100, 300}, {21, 64}, {24, 3}},
      {{200, 130}, {64, 42}, {3, 14}}, {{65, 64}, {64, 63}, {3, 3}},     {{1000, 3}, {64, 1}, {3, 34}},
      {{64, 64}, {64, 64}, {3, 3}},    {{3, 1000}, {1, 64}, {34, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumb_size(c.picture), c.shrunk) << c.picture;
    EXPECT_EQ(thumb_offset(c.shrunk), c.at) << c.picture;
    // An opaque white picture covers exactly that rectangle of the tile.
    const cv::Mat tile = thumb_tile(cv::Mat(c.picture, CV_8UC4, cv::Scalar::all(255)));
    ASSERT_EQ(tile.size(), cv::Size(70, 70));
    ASSERT_EQ(tile.type(), CV_8UC3);
    std::vector<cv::Point> covered;
    cv::Mat mask;
    cv::extractChannel(tile, mask, 0);
    cv::findNonZero(mask != CARD_BGR[0], covered);
    EXPECT_EQ(cv::boundingRect(covered), cv::Rect(c.at, c.shrunk)) << c.picture;
  }
}

TEST(Thumbnail, TransparentPixelsLendNoColour) {
  // Left half opaque green, right half fully transparent but red.
  cv::Mat pic(200, 200, CV_8UC4, cv::Scalar(0, 0, 255, 0));
  pic(cv::Rect(0, 0, 100, 200)).setTo(cv::Scalar(0, 200, 0, 255));
  const cv::Mat tile = thumb_tile(pic);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 70; ++x) {
      const cv::Vec3b px = tile.at<cv::Vec3b>(y, x);
      EXPECT_LE(px[2], CARD_BGR[2]) << "red bleeds in at " << x << "," << y;
    }
  }
  EXPECT_EQ(tile.at<cv::Vec3b>(35, 60), CARD_BGR);  // the transparent half
  EXPECT_EQ(tile.at<cv::Vec3b>(35, 10), cv::Vec3b(0, 200, 0));
  for (cv::Point corner : {cv::Point(0, 0), cv::Point(69, 0), cv::Point(0, 69), cv::Point(69, 69)}) {
    EXPECT_EQ(tile.at<cv::Vec3b>(corner), CARD_BGR);
  }
}

// A large picture is premultiplied and area-reduced row by row, to make no full-size float
// copy: the tile is the one of the direct way, the whole picture premultiplied in float and
// area-reduced by OpenCV.
TEST(Thumbnail, LargePictureMatchesTheDirectReduction) {
  cv::Mat pic(1700, 2400, CV_8UC4);
  for (int y = 0; y < pic.rows; ++y) {
    for (int x = 0; x < pic.cols; ++x) {
      pic.at<cv::Vec4b>(y, x) = {static_cast<uchar>(x / 10), static_cast<uchar>(y / 7), static_cast<uchar>((x + y) % 256),
                                 static_cast<uchar>(x < 1200 ? 255 : (x * 7 + y * 3) % 256)};
    }
  }
  cv::circle(pic, {800, 850}, 400, cv::Scalar(0, 0, 255, 0), -1);  // a transparent hole, red behind it

  const cv::Size size = thumb_size(pic.size());
  cv::Mat pm;
  pic.convertTo(pm, CV_32FC4);
  for (auto it = pm.begin<cv::Vec4f>(); it != pm.end<cv::Vec4f>(); ++it) {
    const float a = (*it)[3] / 255.f;
    *it = {(*it)[0] * a, (*it)[1] * a, (*it)[2] * a, (*it)[3]};
  }
  cv::resize(pm, pm, {2 * size.width, 2 * size.height}, 0, 0, cv::INTER_AREA);
  cv::resize(pm, pm, size, 0, 0, cv::INTER_CUBIC);
  const cv::Mat tile = thumb_tile(pic);
  const cv::Point at = thumb_offset(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const cv::Vec4f p = pm.at<cv::Vec4f>(y, x);
      const float a = std::clamp(p[3] / 255.f, 0.f, 1.f);
      for (int c = 0; c < 3; ++c) {
        const float want = std::clamp(p[c], 0.f, 255.f) + CARD_BGR[c] * (1 - a);
        EXPECT_NEAR(tile.at<cv::Vec3b>(at.y + y, at.x + x)[c], want, 0.51) << x << "," << y << " channel " << c;
      }
    }
  }
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(app_.path() / "objects"); }

  void add_object(const std::string& name, cv::Scalar bgra = {40, 90, 200, 255}) {
    test::write_png(app_.path() / "objects" / utf8_path(name + ".png"), cv::Mat(40, 30, CV_8UC4, bgra));
  }
  void start(const std::string& settings = "") {
    configure(app_.path(), data_.path() / "Zandolo");
    if (!settings.empty()) test::write_file(SETTINGS, settings);
    w_ = std::make_unique<ControlWindow>();
    test::wait_shown(w_->tk);
    test::pump(w_->tk, 100);
  }

  std::string get(const std::string& widget, const char* option) { return w_->tk.call({widget, "cget", option}); }
  // Each tile by the object name its command chooses.
  std::map<std::string, std::string> tiles() {
    std::map<std::string, std::string> out;
    tk::Tk& tk = w_->tk;
    const std::string kids = tk.call({"winfo", "children", w_->thumbs});
    for (int i = 0, n = std::stoi(tk.call({"llength", kids})); i < n; ++i) {
      const std::string b = tk.call({"lindex", kids, i});
      out[tk.call({"lindex", get(b, "-command"), 1})] = b;
    }
    return out;
  }
  std::pair<int, int> cell(const std::string& tile) {
    const std::string info = w_->tk.call({"grid", "info", tile});
    return {std::stoi(w_->tk.call({"dict", "get", info, "-row"})),
            std::stoi(w_->tk.call({"dict", "get", info, "-column"}))};
  }
  std::vector<std::string> highlighted() {
    std::vector<std::string> names;
    for (const auto& [name, b] : tiles()) {
      if (get(b, "-background") == "#ff8a3d") names.push_back(name);
    }
    return names;
  }
  // Runs `start`, which begins an import, then the event loop until the import has ended; a
  // box it shows is read and closed from a timer as soon as it is up.
  test::Box import_and_wait(const std::function<void()>& start) {
    tk::Tk& tk = w_->tk;
#ifdef _WIN32
    tk.call({"interp", "alias", "", "tk_messageBox", "", "::tk::MessageBox"});
#endif
    test::Box box;
    std::string reader;
    reader = tk.command([&](const tk::Args&) {
      if (!tk.exists(".__tk__messagebox")) {
        tk.call({"after", 50, reader});
        return;
      }
      box.shown = true;
      box.title = tk.call({"wm", "title", ".__tk__messagebox"});
      box.message = tk.call({".__tk__messagebox.msg", "cget", "-text"});
      box.icon = tk.call({".__tk__messagebox.bitmap", "cget", "-image"});
      tk.call({".__tk__messagebox.ok", "invoke"});
    });
    tk.call({"after", 50, reader});
    start();
    EXPECT_TRUE(test::pump_until(tk, [&] { return !w_->importing(); }));
    test::pump(tk, 100);
    tk.call({"after", "cancel", reader});
    tk.forget(reader);
    return box;
  }
  std::vector<int> fit() {
    std::vector<int> v;
    for (const char* k : FIT_KEYS) v.push_back(w_->V->get_int(k).value_or(-999));
    return v;
  }

  test::TempDir app_, data_;
  std::unique_ptr<ControlWindow> w_;
};

TEST_F(PickerTest, GridOfSevenLeavesUnreadableCellsEmpty) {
  const std::vector<std::string> names{"Ant", "Bee", "Cat", "Dog", "Eel", "Fox", "Gnu", "Hen", "Ibis"};
  for (const std::string& n : names) add_object(n);
  test::write_file(app_.path() / "objects" / "Cat.png", "not a picture");
  start(R"({"object": "Dog"})");

  auto t = tiles();
  EXPECT_EQ(t.size(), 8u);
  EXPECT_FALSE(t.contains("Cat"));
  const std::map<std::string, std::pair<int, int>> cells{{"Ant", {0, 0}}, {"Bee", {0, 1}}, {"Dog", {0, 3}},
                                                         {"Eel", {0, 4}}, {"Fox", {0, 5}}, {"Gnu", {0, 6}},
                                                         {"Hen", {1, 0}}, {"Ibis", {1, 1}}};
  for (const auto& [name, at] : cells) EXPECT_EQ(cell(t.at(name)), at) << name;
  EXPECT_EQ(w_->tk.call({"grid", "slaves", w_->thumbs, "-row", 0, "-column", 2}), "");

  const std::string dog = t.at("Dog"), ant = t.at("Ant");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Dog"});
  EXPECT_EQ(get(dog, "-foreground"), "#1a0d04");
  EXPECT_EQ(get(ant, "-background"), "#1b242a");
  EXPECT_EQ(get(ant, "-foreground"), "#eef4f1");
  EXPECT_EQ(get(ant, "-compound"), "top");
  EXPECT_EQ(get(ant, "-borderwidth"), "0");
  EXPECT_EQ(get(ant, "-activebackground"), "#ff8a3d");
  EXPECT_EQ(test::image_size(w_->tk, ant), cv::Size(70, 70));
  EXPECT_EQ(w_->tk.call({"grid", "info", ant}).find("-padx 3 -pady 3") != std::string::npos, true);

  // A click chooses; the failure is not remembered, so a mended picture shows at the rebuild.
  test::write_png(app_.path() / "objects" / "Cat.png", test::solid(10, 10));
  w_->tk.call({ant, "invoke"});
  EXPECT_EQ(w_->V->get_text("object"), "Ant");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Ant"});
  EXPECT_EQ(cell(tiles().at("Cat")), std::make_pair(0, 2));
}

// Long names leave every tile its size: the caption is shortened, the tile still chooses the
// whole name, and every tile stays inside the picker where a click reaches it.
TEST_F(PickerTest, LongNamesKeepTilesInsideThePicker) {
  std::vector<std::string> names{"A birthday cake with forty-two candles",  // 38 characters
                                 "Grandmother's enormous knitted teapot",   // 37
                                 "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e with raspberries, please",  // 37, accented
                                 "Pizza", "Potato"};
#ifndef _WIN32  // no Windows file name holds a line break
  names.push_back("Two\nlines");
#endif
  for (const std::string& n : names) add_object(n);
  start();  // Potato, the default object
  tk::Tk& tk = w_->tk;
  const auto t = tiles();
  ASSERT_EQ(t.size(), names.size());
  const std::string size = tk.call({"winfo", "reqwidth", t.at("Pizza")}) + "x" + tk.call({"winfo", "reqheight", t.at("Pizza")});
  const int left = std::stoi(tk.call({"winfo", "rootx", w_->tcv}));
  const int right = left + std::stoi(tk.call({"winfo", "width", w_->tcv}));
  for (const std::string& n : names) {
    const std::string b = t.at(n);
    EXPECT_EQ(tk.call({"winfo", "reqwidth", b}) + "x" + tk.call({"winfo", "reqheight", b}), size) << n;
    const int x = std::stoi(tk.call({"winfo", "rootx", b}));
    EXPECT_GE(x, left) << n;
    EXPECT_LE(x + std::stoi(tk.call({"winfo", "width", b})), right) << n;
    const std::string caption = get(b, "-text");
    if (n == "Pizza" || n == "Potato") {
      EXPECT_EQ(caption, n);
    } else if (n == "Two\nlines") {
      EXPECT_EQ(caption, "Two\xe2\x90\x8alines");  // the line feed as its visible symbol
    } else {
      // A beginning of the name, cut between characters, then the ellipsis, within the picture's width.
      EXPECT_TRUE(caption.ends_with("\xe2\x80\xa6")) << caption;
      const std::string head = caption.substr(0, caption.size() - 3);  // the ellipsis is 3 bytes
      EXPECT_GE(head.size(), 3u) << caption;
      EXPECT_TRUE(n.starts_with(head)) << caption;
      EXPECT_LE(std::stoi(tk.call({"font", "measure", get(b, "-font"), caption})), THUMB_TILE) << caption;
    }
  }
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Potato"});
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "picker_long_names.png").string(), test::screenshot(tk)));

  // Each tile where it shows on the screen; the click chooses the whole name.
  for (std::size_t i : {4, 0, 3, 2, 5, 1}) {
    if (i >= names.size()) continue;
    const std::string& n = names[i];
    const std::string b = tiles().at(n);
    EXPECT_EQ(test::click(tk, b), b) << n;
    EXPECT_EQ(w_->V->get_text("object"), n);
    EXPECT_EQ(highlighted(), std::vector<std::string>{n});
  }
}

// A tile's command carries the name as a word of its own, never as script text.
TEST_F(PickerTest, NameThatLooksLikeTclStaysText) {
#ifdef _WIN32
  const std::string odd = "Odd [set x 1] {y} $z";  // no \ or " in a Windows file name
#else
  const std::string odd = "Odd [set x 1] {y} $z \\ \"q\"";
#endif
  add_object("Plain");
  add_object(odd);
  start(R"({"object": "Plain"})");
  w_->tk.call({tiles().at(odd), "invoke"});
  EXPECT_EQ(w_->V->get_text("object"), odd);
  EXPECT_EQ(highlighted(), std::vector<std::string>{odd});
  EXPECT_FALSE(w_->tk.get_var("x"));
}

TEST_F(PickerTest, EmptyRegistryGivesAnEmptyPicker) {
  start(R"({"object": "Gone"})");
  EXPECT_EQ(w_->tk.call({"winfo", "children", w_->thumbs}), "");
  EXPECT_EQ(w_->V->get_text("object"), "Gone");
}

TEST_F(PickerTest, ChoosingStoresTheFitLeftAndRestoresTheFitChosen) {
  for (const char* n : {"A", "B", "C"}) add_object(n);
  start(R"({"object": "A", "per_object": {"B": {"obj_size": 90}, "C": {"eye_gap": "wide", "eye_y": 7.9}}})");
  w_->tk.call({w_->panel->scale_path("obj_size"), "set", 70.8});
  w_->V->set("mouth_y", 12);

  w_->choose("B");
  EXPECT_EQ(w_->per_object["A"], (json{{"obj_size", 70}, {"eye_size", 100}, {"mouth_size", 100},
                                       {"eye_gap", 0}, {"eye_y", 0}, {"mouth_y", 12}}));
  EXPECT_EQ(fit(), (std::vector<int>{90, 100, 100, 0, 0, 0}));  // keys it lacks take defaults
  EXPECT_EQ(w_->params().object, "B");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"B"});

  // A hand-edited fit: a value that is no number reads as its default; nothing fails.
  w_->choose("C");
  EXPECT_EQ(fit(), (std::vector<int>{70, 100, 100, -999, 7, 0}));
  EXPECT_EQ(w_->params().eye_gap, 0);
  w_->choose("C");  // the same object again: stored, then restored unchanged
  EXPECT_EQ(w_->per_object["C"]["eye_gap"], 0);
  EXPECT_EQ(fit(), (std::vector<int>{70, 100, 100, 0, 7, 0}));

  w_->choose("A");
  EXPECT_EQ(fit(), (std::vector<int>{70, 100, 100, 0, 0, 12}));

  // An object name that no tile shows: nothing highlighted, and its fit is still stored.
  w_->V->set("object", "Lost");
  w_->build_thumbs();
  EXPECT_TRUE(highlighted().empty());
  w_->choose("B");
  EXPECT_TRUE(w_->per_object.contains("Lost"));
}

TEST_F(PickerTest, AddPictureListsAndChoosesItOrSaysWhyNot) {
  add_object("Zebra");
  start(R"({"object": "Zebra", "obj_size": 120})");
  tk::Tk& tk = w_->tk;
  test::write_file(data_.path() / "in" / "Sun hat.png", test::png_bytes(test::solid(50, 40, {0, 200, 250, 255})));

  test::Box box = import_and_wait([&] { w_->add_picture_file(data_.path() / "in" / "Sun hat.png"); });
  EXPECT_FALSE(box.shown);
  EXPECT_EQ(w_->V->get_text("object"), "Sun hat");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Sun hat"});
  EXPECT_EQ(fit(), (std::vector<int>{70, 100, 100, 0, 0, 0}));
  EXPECT_EQ(w_->per_object["Zebra"]["obj_size"], 120);  // the fit left behind
  EXPECT_TRUE(fs::exists(USER_OBJ_DIR / "Sun hat.png"));

  test::write_file(data_.path() / "in" / "notes.png", "no picture here");
  const auto before = tiles();
  box = import_and_wait([&] { w_->add_picture_file(data_.path() / "in" / "notes.png"); });
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Zandolo");
  EXPECT_EQ(box.message, "That file isn't a picture I can open.");
  EXPECT_EQ(box.icon, "::tk::icons::error");
  EXPECT_EQ(tiles(), before);
  EXPECT_EQ(w_->V->get_text("object"), "Sun hat");
}

TEST_F(PickerTest, AddPackListsItsObjectsWithEveryTileMadeAnew) {
  add_object("Apple", {0, 0, 255, 255});  // red
  add_object("Melon");
  start(R"({"object": "Melon"})");
  tk::Tk& tk = w_->tk;
  auto centre = [&](const std::string& name) {
    return tk.call({get(tiles().at(name), "-image"), "get", 35, 35});
  };
  EXPECT_EQ(centre("Apple"), "255 0 0");
  add_object("Apple", {255, 0, 0, 255});  // now blue on disk

  const fs::path pack = data_.path() / "in" / "fruit.zdlpack";
  test::write_pack(pack, json{{"id", "fruit"}, {"name", "Fruit Friends"}},
                   {{"Kiwi", test::solid(20, 20)}, {"Banana", test::solid(20, 20)}});
  const std::string melon = get(tiles().at("Melon"), "-image");
  test::Box box = import_and_wait([&] { w_->add_pack_file(pack); });
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Zandolo");
  EXPECT_EQ(box.message, "Added the Fruit Friends pack.");
  EXPECT_EQ(box.icon, "::tk::icons::information");
  const auto t = tiles();
  EXPECT_EQ(cell(t.at("Apple")), std::make_pair(0, 0));
  EXPECT_EQ(cell(t.at("Banana")), std::make_pair(0, 1));
  EXPECT_EQ(cell(t.at("Kiwi")), std::make_pair(0, 2));
  EXPECT_EQ(cell(t.at("Melon")), std::make_pair(0, 3));
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Melon"});
  EXPECT_EQ(centre("Apple"), "0 0 255");
  EXPECT_EQ(get(t.at("Melon"), "-image"), melon);  // unchanged: its tile is not made again

  // A file the pack reader rejects: its text under the first line; nothing else changes.
  const fs::path bad = data_.path() / "in" / "bad.zdlpack";
  test::write_file(bad, "not a zip");
  std::string reason;
  try {
    import_pack(bad);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  ASSERT_FALSE(reason.empty());
  box = import_and_wait([&] { w_->add_pack_file(bad); });
  EXPECT_EQ(box.title, "Zandolo");
  EXPECT_EQ(box.message, "That pack couldn't be opened.\n" + reason);
  EXPECT_EQ(box.icon, "::tk::icons::error");
  EXPECT_EQ(tiles().size(), 4u);
  EXPECT_EQ(list_objects().size(), 4u);
}

// A 12-megapixel photo is imported while the window keeps running, with a busy cue; then it is
// listed, chosen and stored at the engine's size, and the picker is rebuilt once.
TEST_F(PickerTest, ImportRunsBesideTheWindowWithABusyCue) {
  for (const char* name : {"Melon", "Plum", "Pear"}) add_object(name);
  start(R"({"object": "Melon"})");
  tk::Tk& tk = w_->tk;
  const fs::path photo = data_.path() / "in" / "phone.jpg";
  test::write_file(photo, test::jpeg_bytes(test::photo(4000)));

  int tiles_made = 0;
  const std::string count_tiles = tk.command([&](const tk::Args& a) {
    if (a.size() > 1 && tk.call({"lindex", a[0], 1}).starts_with(w_->thumbs + ".")) ++tiles_made;
  });
  tk.call({"trace", "add", "execution", "button", "enter", count_tiles});
  int timer_runs = 0, runs_while_importing = 0;
  std::string timer;
  timer = tk.command([&](const tk::Args&) {
    ++timer_runs;
    if (w_->importing()) ++runs_while_importing;
    tk.call({"after", 10, timer});
  });
  tk.call({"after", 10, timer});

  w_->add_picture_file(photo);
  EXPECT_TRUE(w_->importing());
  EXPECT_EQ(tk.call({".", "cget", "-cursor"}), "watch");
  for (const char* b : {".add_picture", ".add_pack"}) EXPECT_EQ(tk.call({w_->import_row + b, "instate", "disabled"}), "1");
  w_->add_pack_file(data_.path() / "in" / "none.zdlpack");  // a second import waits for none

  const test::Box box = import_and_wait([] {});
  tk.call({"after", "cancel", timer});
  tk.call({"trace", "remove", "execution", "button", "enter", count_tiles});
  EXPECT_FALSE(box.shown) << box.message;
  EXPECT_GE(runs_while_importing, 3);  // the event loop ran while the photo was imported
  EXPECT_EQ(w_->V->get_text("object"), "phone");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"phone"});
  EXPECT_EQ(tiles_made, 4);
  EXPECT_EQ(tk.call({".", "cget", "-cursor"}), "");
  for (const char* b : {".add_picture", ".add_pack"}) EXPECT_EQ(tk.call({w_->import_row + b, "instate", "disabled"}), "0");
  const cv::Mat kept = cv::imread((USER_OBJ_DIR / "phone.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(kept.size(), cv::Size(1400, 1400));
}

// Closing the window while a photo is imported: the window goes, and the picture is stored whole.
TEST_F(PickerTest, ClosingDuringAnImportKeepsItsFile) {
  add_object("Melon");
  start();
  const fs::path photo = data_.path() / "in" / "phone.jpg";
  test::write_file(photo, test::jpeg_bytes(test::photo(4000)));
  w_->add_picture_file(photo);
  ASSERT_TRUE(w_->importing());
  w_->on_close();
  EXPECT_TRUE(test::pump_until(w_->tk, [&] { return !w_->tk.exists("."); }));
  w_.reset();
  const cv::Mat kept = cv::imread((USER_OBJ_DIR / "phone.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(kept.size(), cv::Size(1400, 1400));
}

// The 491 KB pack whose 15 members are 32 MiB of a PNG header and zeros: refused, naming the
// member; nothing is copied and no tile changes.
TEST_F(PickerTest, PackWhosePicturesDoNotDecodeIsRefused) {
  add_object("Melon");
  start(R"({"object": "Melon"})");
  const fs::path pack = data_.path() / "in" / "zeros.zdlpack";
  test::write_pack_of_same(pack, 15, test::png_header_then_zeros(1000, PACK_MAX_MEMBER_BYTES));
  const auto before = tiles();
  const test::Box box = import_and_wait([&] { w_->add_pack_file(pack); });
  EXPECT_EQ(box.message, "That pack couldn't be opened.\nThe pack member \"o0.png\" is a PNG picture that can't be opened.");
  EXPECT_EQ(box.icon, "::tk::icons::error");
  EXPECT_EQ(tiles(), before);
  EXPECT_TRUE(fs::is_empty(PACK_DIR));
}

// A saved object that is gone gives way to the first listed one as a click on its tile would:
// that object's own fit comes back, and its saved fit is never overwritten.
TEST_F(PickerTest, StartUpFallbackRestoresTheSavedFitOfTheObjectTaken) {
  add_object("Can");
  add_object("Egg");
  const json can = {{"obj_size", 97}, {"eye_size", 110}, {"mouth_size", 120}, {"eye_gap", 5}, {"eye_y", 6}, {"mouth_y", 7}};
  start(json{{"object", "Gone Object"}, {"obj_size", 41}, {"eye_size", 150}, {"per_object", {{"Can", can}}}}.dump());
  EXPECT_EQ(w_->V->get_text("object"), "Can");
  EXPECT_EQ(fit(), (std::vector<int>{97, 110, 120, 5, 6, 7}));
  EXPECT_EQ(w_->shared->params.load()->obj_size, 97);

  tk::Tk& tk = w_->tk;
  tk.call({tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  const json saved = json::parse(test::read_file(SETTINGS));
  EXPECT_EQ(saved["object"], "Can");
  EXPECT_EQ(saved["obj_size"], 97);
  EXPECT_EQ(saved["per_object"]["Can"], can);
  EXPECT_EQ(saved["per_object"]["Gone Object"],
            (json{{"obj_size", 41}, {"eye_size", 150}, {"mouth_size", 100}, {"eye_gap", 0}, {"eye_y", 0}, {"mouth_y", 0}}));
}

// Imports that are refused say why in the box, and change nothing: pack metadata the engine
// can't use (named by object and key), a picture of which nothing can be seen, and a path, in
// the platform's own form, that is no file.
TEST_F(PickerTest, RefusedImportsSayWhy) {
  add_object("Melon");
  start();
  const fs::path in = data_.path() / "in";
  const fs::path pack = in / "fruit.zdlpack";
  test::write_zip(pack, {{"pack.json", R"({"id": "fruit", "objects": {"Kiwi": {"eye_y": "high"}}})"},
                         {"Kiwi.png", test::png_bytes(test::solid(20, 20))}});
  test::write_png(in / "clear.png", cv::Mat(4000, 4000, CV_8UC4, cv::Scalar(200, 100, 50, 0)));
  const fs::path missing = in / "gone.zdlpack";
  const struct {
    std::function<void()> action;
    std::string text;
  } cases[] = {
      {[&] { w_->add_pack_file(pack); },
       "That pack couldn't be opened.\nIn the pack's pack.json, \"Kiwi\" has eye_y \"high\", which is not a number."},
      {[&] { w_->add_picture_file(in / "clear.png"); },
       "That picture is fully transparent: there is nothing of it to show. Pick a picture in which the object can be "
       "seen."},
      // As Tk's file dialog gives a path: forward slashes on Windows too.
      {[&] { w_->add_pack_file(fs::path(missing.generic_u8string())); },
       "That pack couldn't be opened.\nCan't read " + utf8(missing)},
  };
  for (const auto& c : cases) {
    const test::Box box = import_and_wait(c.action);
    EXPECT_EQ(box.message, c.text);
    EXPECT_EQ(box.icon, "::tk::icons::error");
#ifdef _WIN32
    EXPECT_EQ(box.message.find('/'), std::string::npos) << box.message;
#endif
    EXPECT_EQ(tiles().size(), 1u);
    EXPECT_EQ(w_->V->get_text("object"), "Melon");
  }
  EXPECT_TRUE(fs::is_empty(PACK_DIR));
}

// A picture that cannot be saved says the system's reason. Linux as root only: Windows gives a
// test no read-only disk.
TEST_F(PickerTest, PictureOnAReadOnlyDiskSaysWhy) {
  add_object("Melon");
  start();
  const fs::path in = data_.path() / "in";
  test::write_png(in / "Sun.png", test::solid(50, 40, {0, 200, 250, 255}));
  test::SmallDisk disk(USER_OBJ_DIR, 4 << 10, /*read_only=*/true);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const test::Box box = import_and_wait([&] { w_->add_picture_file(in / "Sun.png"); });
  EXPECT_EQ(box.message, "Couldn't save the picture as " + utf8(USER_OBJ_DIR / "Sun.png") + ": Read-only file system.");
  EXPECT_EQ(tiles().size(), 1u);
}

// Why no folder can be made where a file stands, in the standard library's words.
std::string no_folder_reason() {
  test::TempDir t;
  test::write_file(t.path() / "f", "x");
  std::error_code ec;
  fs::create_directories(t.path() / "f", ec);
  return ec.message();
}

// A folder that cannot be shown says so, with the reason and the folder's path; a folder
// removed while the program ran is made again and shown.
TEST_F(PickerTest, ObjectsFolderThatCannotBeOpenedSaysWhereItIs) {
  add_object("Melon");
  start();
  tk::Tk& tk = w_->tk;
  const std::string button = ".body.left.objrow.obtns.open_folder";
  const std::string where = ".\nIt is here: " + utf8(USER_OBJ_DIR);
  const std::string path = getenv("PATH");
  const fs::path bin = data_.path() / "bin";
  fs::create_directories(bin);
  // An xdg-open that ends with `status`, as xdg-open does when no file browser is installed (3).
  auto fake_xdg_open = [&](int status) {
    test::write_file(bin / "xdg-open", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  };
  const struct {
    const char* what;
    std::function<void()> make;
    std::string said;  // the box's text; empty for no box
  } cases[] = {
#ifndef _WIN32
      {"no xdg-open", [&] { fs::remove(bin / "xdg-open"); },
       "The objects folder couldn't be opened: no file browser could be started: xdg-open is not installed" + where},
      {"no file browser", [&] { fake_xdg_open(3); },
       "The objects folder couldn't be opened: no file browser is installed" + where},
      {"removed folder", [&] { fake_xdg_open(0); fs::remove_all(USER_OBJ_DIR); }, ""},
#endif
      {"a file in its place", [&] { fs::remove_all(USER_OBJ_DIR); test::write_file(USER_OBJ_DIR, "x"); },
       "The objects folder couldn't be opened: " + no_folder_reason() + where},
  };
  test::set_env("PATH", utf8(bin));
  for (const auto& c : cases) {
    c.make();
    const test::Box box = test::with_box(tk, [&] { EXPECT_EQ(test::click(tk, button), button); });
    EXPECT_EQ(box.shown, !c.said.empty()) << c.what;
    EXPECT_EQ(box.message, c.said) << c.what;
    if (box.shown) EXPECT_EQ(box.icon, "::tk::icons::error") << c.what;
    if (c.said.empty()) EXPECT_TRUE(fs::is_directory(USER_OBJ_DIR)) << c.what;
  }
  test::set_env("PATH", path);
  EXPECT_EQ(test::read_file(USER_OBJ_DIR), "x");  // the file in the folder's place stays as it was
}

// Names from packs and files reach the user with their control characters shown as symbols:
// no escape sequence, bell or line break of theirs takes effect.
TEST_F(PickerTest, ControlCharactersInNamesShowAsSymbols) {
  add_object("Melon");
  start(R"({"object": "Melon"})");
  tk::Tk& tk = w_->tk;
  const fs::path pack = data_.path() / "in" / "evil.zdlpack";
  test::write_pack(pack, json{{"id", "evil"}, {"name", "Evil\x1b[31mRed / Second\nline\x07" "Bell\u202e"}},
                   {{"Bad\tname", test::solid(20, 20)}});
  test::Box box = import_and_wait([&] { w_->add_pack_file(pack); });
  EXPECT_EQ(box.message, "Added the Evil\xe2\x90\x9b[31mRed / Second\xe2\x90\x8aline\xe2\x90\x87" "Bell pack.");
  EXPECT_EQ(get(tiles().at("Bad\tname"), "-text"), "Bad\xe2\x90\x89name");

  // A member name in the reader's failure text.
  const fs::path bad = data_.path() / "in" / "bad.zdlpack";
  test::write_zip(bad, {{"pack.json", "{}"}, {"ring\r\n.txt", "x"}});
  box = import_and_wait([&] { w_->add_pack_file(bad); });
  EXPECT_EQ(box.message, "That pack couldn't be opened.\nThe pack member \"ring\xe2\x90\x8d\xe2\x90\x8a.txt\" is not a PNG picture.");

  // The status line, with the frame rate after it.
  w_->shared->log("Saved transparent PNG: /tmp/a\x1b[2Jb.png");
  w_->shared->running.store(true);
  test::pump(tk, 100);
  EXPECT_EQ(get(w_->status, "-text"), "Saved transparent PNG: /tmp/a\xe2\x90\x9b[2Jb.png   |   0 fps");
  w_->shared->running.store(false);
}

// A pack.json nested too deeply is called that, not "not a JSON object".
TEST_F(PickerTest, DeepPackDescriptionSaysItIsNestedTooDeeply) {
  add_object("Melon");
  start();
  const fs::path deep = data_.path() / "in" / "deep.zdlpack";
  test::write_zip(deep, {{"pack.json", R"({"objects": )" + test::nested_arrays(100000, false)}});
  const test::Box box = import_and_wait([&] { w_->add_pack_file(deep); });
  EXPECT_EQ(box.message, "That pack couldn't be opened.\n"
                         "The pack's pack.json is nested too deeply (more than 64 levels of lists and objects).");
  EXPECT_EQ(tiles().size(), 1u);
}

// The file dialogs: their titles and file types, and a cancel that changes nothing.
TEST_F(PickerTest, CancelledDialogsChangeNothing) {
  add_object("Melon");
  start();
  tk::Tk& tk = w_->tk;
  const struct {
    const char* button;
    const char* title;
    const char* types;
  } cases[] = {
      {".add_picture", "Pick a picture (PNG with a transparent background works best)",
       "Pictures (*.png,*.jpg,*.jpeg,*.webp,*.bmp)"},
      {".add_pack", "Pick a Zandolo pack (.zdlpack)", "Zandolo pack (*.zdlpack)"},
  };
  for (const auto& c : cases) {
    std::string title, types;
    const std::string cancel = tk.command([&](const tk::Args&) {
      if (!tk.exists(".__tk_filedialog")) return;
      title = tk.call({"wm", "title", ".__tk_filedialog"});
      types = get(".__tk_filedialog.contents.f2.menu", "-text");
      tk.call({".__tk_filedialog.contents.f2.cancel", "invoke"});
    });
    tk.call({"after", 300, cancel});
    const auto before = tiles();
    test::Box box = test::with_box(tk, [&] { tk.call({".body.left.objrow.obtns" + std::string(c.button), "invoke"}); });
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(types, c.types);
    EXPECT_FALSE(box.shown);
    EXPECT_EQ(tiles(), before);
    EXPECT_EQ(w_->V->get_text("object"), "Melon");
  }
}

}  // namespace
}  // namespace zandolo
