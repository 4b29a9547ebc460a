// The Tcl/Tk layer and the control variables, on a real Tk under a virtual X server.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "gui/tk.h"
#include "gui/variables.h"
#include "platform/platform.h"
#include "gui_test_support.h"
#include "test_support.h"

namespace zandolo {
namespace {

TEST(TkLayer, UserTextIsNeverRunAsScript) {
  test::TempDir dir;
  const std::filesystem::path trap = dir.path() / "ran";
  const std::string name = "[exec touch " + trap.string() + "] $env(HOME) {x \\ \"Café 😀\"";
  tk::Tk tk;
  tk.call({"label", ".l", "-text", name});
  EXPECT_EQ(tk.call({".l", "cget", "-text"}), name);
  tk.set_var("v", name);
  EXPECT_EQ(tk.get_var("v")->text(), name);
  std::string seen;
  std::string cmd = tk.command([&](const tk::Args& a) { seen = a.at(0); });
  tk.call({cmd, name});
  EXPECT_EQ(seen, name);
  // A list word keeps its items whole too.
  tk.call({"label", ".m", "-text", tk::list({name, "b"})});
  EXPECT_EQ(tk.call({"lindex", tk.call({".m", "cget", "-text"}), 0}), name);
  EXPECT_FALSE(std::filesystem::exists(trap));
}

TEST(TkLayer, CallbacksGetTheirArgumentsAndFailWithTheirText) {
  tk::Tk tk;
  tk::Args got;
  std::string ok = tk.command([&](const tk::Args& a) { got = a; });
  tk.call({ok, "a b", 7});
  EXPECT_EQ(got, (tk::Args{"a b", "7"}));

  std::string bad = tk.command([](const tk::Args&) { throw std::runtime_error("That failed."); });
  try {
    tk.call({bad});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "That failed.");
  }
  tk.forget(ok);
  EXPECT_THROW(tk.call({ok}), std::runtime_error);
  EXPECT_EQ(tk.get_var("never_set"), std::nullopt);
}

// A callback that Tk runs by itself and that fails opens no "Application Error" dialog; its
// report reaches the standard error stream.
TEST(TkLayer, FailedBackgroundCallbackShowsNothingAndReportsOnStandardError) {
  tk::Tk tk;
  const std::string bad = tk.command([](const tk::Args&) { throw std::runtime_error("The timer run failed."); });
  tk.call({"button", ".b", "-command", bad});
  tk.call({"pack", ".b"});
  test::pump(tk, 100);
  test::ErrorDialogs dialogs(tk);
  testing::internal::CaptureStderr();
  tk.call({"after", 0, bad});
  EXPECT_EQ(test::click(tk, ".b"), ".b");
  test::pump(tk, 300);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dialogs.count(), 0);
  EXPECT_EQ(tk.call({"winfo", "children", "."}), ".b");
  // Once for the timer, once for the click, each with where it arose.
  const size_t first = err.find("The timer run failed."), second = err.rfind("The timer run failed.");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(first, second) << err;
  EXPECT_NE(err.find("while executing"), std::string::npos) << err;
}

// Once an error log is named, each failed callback's report lands there too, with its time.
TEST(TkLayer, FailedCallbackIsAppendedToTheErrorLog) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "errors.log";
  tk::Tk tk;
  tk.log_errors_to(log);
  const std::string bad = tk.command([](const tk::Args&) { throw std::runtime_error("The click failed."); });
  // A Tcl script whose first command fails: the rest of it does not run either.
  tk.call({"after", 0, tk::list({"eval", bad, "; set ::rest_ran 1"})});
  tk.call({"after", 0, bad});
  testing::internal::CaptureStderr();
  test::pump(tk, 300);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tk.get_var("rest_ran").has_value());
  const std::string text = test::read_file(log);
  ASSERT_EQ(text.front(), '[') << text;
  EXPECT_EQ(text[20], ']') << text;  // [YYYY-MM-DD HH:MM:SS]
  const size_t first = text.find("] The click failed."), second = text.rfind("] The click failed.");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(first, second) << text;
  EXPECT_NE(text.find("while executing"), std::string::npos) << text;
}

#ifdef _WIN32
// Text keeps its size in points at 125 % and 150 %: pixels per point from the screen's DPI.
TEST(TkLayer, ScalingFollowsTheScreensDpi) {
  tk::Tk tk;
  const std::optional<int> dpi = platform::screen_dpi();
  ASSERT_TRUE(dpi.has_value());
  EXPECT_DOUBLE_EQ(std::stod(tk.call({"tk", "scaling"})), *dpi / 72.0);
}
#endif

TEST(TkLayer, PhotoTakesBgrAndBgra) {
  tk::Tk tk;
  tk::Photo photo(tk);
  cv::Mat bgr(1, 2, CV_8UC3);
  bgr.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  bgr.at<cv::Vec3b>(0, 1) = {10, 20, 30};
  photo.put(bgr);
  EXPECT_EQ(tk.call({"image", "width", photo.name()}), "2");
  EXPECT_EQ(tk.call({photo.name(), "get", 0, 0}), "0 0 255");
  EXPECT_EQ(tk.call({photo.name(), "get", 1, 0}), "30 20 10");

  cv::Mat bgra(3, 1, CV_8UC4, cv::Scalar(1, 2, 3, 0));
  bgra.at<cv::Vec4b>(2, 0) = {1, 2, 3, 255};
  photo.put(bgra);
  EXPECT_EQ(tk.call({"image", "height", photo.name()}), "3");
  EXPECT_EQ(tk.call({photo.name(), "transparency", "get", 0, 0}), "1");
  EXPECT_EQ(tk.call({photo.name(), "transparency", "get", 0, 2}), "0");
  EXPECT_THROW(photo.put(cv::Mat(2, 2, CV_32FC3)), std::invalid_argument);
  EXPECT_THROW(tk::Photo(tk, "/no/such/icon.png"), std::runtime_error);
}

TEST(IntegerVariable, ReadsDecimalTextTruncatedTowardZero) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"70", 70},         {"70.6", 70},       {"71.9", 71},        {"-12.7", -12},     {"-0.5", 0},
      {" 12 ", 12},       {"+5", 5},          {"1e3", 1000},       {"010", 10},        {"500", 500},
      {"big", {}},        {"", {}},           {"0x10", {}},        {"12abc", {}},      {"nan", {}},
      {"inf", {}},        {"+-1", {}},        {"1 2", {}},         {"9999999999", {}}, {"-3e10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_int_text(c.text), c.value) << '"' << c.text << '"';
}

TEST(ControlVariables, OddSettingsStartAndReadToDefaults) {
  tk::Tk tk;
  json settings = DEFAULTS();
  settings["obj_size"] = "big";
  settings["eye_gap"] = -12.7;
  settings["tint"] = nullptr;
  settings["mirror"] = nullptr;
  settings["object"] = nullptr;
  settings["brows"] = "maybe";
  settings["camera"] = 2;
  settings["feather"] = 500;
  settings["extra"] = "kept out";
  settings.erase("smooth");
  Vars V(tk, settings);

  Params p = V.params();
  EXPECT_EQ(p.obj_size, 70);       // "big" reads as the default
  EXPECT_EQ(p.eye_gap, -12);       // truncated toward zero
  EXPECT_EQ(p.tint, 0);            // null is the kind's empty value, not the default
  EXPECT_FALSE(p.mirror);
  EXPECT_EQ(p.object, "");
  EXPECT_TRUE(p.brows);            // "maybe" is no boolean: the default
  EXPECT_EQ(p.camera, 2);
  EXPECT_EQ(p.feather, 500);       // no clamping
  EXPECT_EQ(p.smooth, 55);         // missing key: the default
  EXPECT_EQ(to_json(p).size(), 19u);
  EXPECT_FALSE(to_json(p).contains("extra"));
  EXPECT_EQ(tk.get_var(V.name("obj_size"))->text(), "big");  // the text stays until replaced
  EXPECT_EQ(tk.get_var(V.name("brows"))->text(), "1");       // no boolean: held as the default

  for (const char* yes : {"1", "true", "yes", "on"}) {
    V.set("mirror", yes);
    EXPECT_EQ(V.get_bool("mirror"), true) << yes;
  }
  V.set("mirror", "off");
  EXPECT_EQ(V.get_bool("mirror"), false);
  V.set("obj_size", 90);
  EXPECT_EQ(V.params().obj_size, 90);
}

// A checkbutton is on only while its variable holds its -onvalue's exact text, while params
// reads any Tk boolean: hand-edited settings must still show what params reads.
TEST(ControlVariables, CheckbuttonShowsWhatParamsRead) {
  const struct {
    json value;
    bool on;
  } cases[] = {
      {"yes", true},  {2, true},      {-1, true},      {1.5, true},    {"TRUE", true},    {"on", true},
      {"off", false}, {0, false},     {"no", false},   {"0.0", false}, {false, false},    {nullptr, false},
      {"maybe", true}, {"", true},    {" yes", true},  {json::array({1}), true},  // no boolean: the default
  };
  tk::Tk tk;
  int n = 0;
  for (const auto& c : cases) {
    Vars V(tk, json{{"mirror", c.value}});
    const std::string box = ".box" + std::to_string(n++);
    tk.call({"ttk::checkbutton", box, "-text", "Mirror", "-variable", V.name("mirror")});
    EXPECT_EQ(tk.call({box, "instate", "selected"}), c.on ? "1" : "0") << c.value;
    EXPECT_EQ(V.params().mirror, c.on) << c.value;
    tk.call({box, "invoke"});  // a click turns both the other way
    EXPECT_EQ(tk.call({box, "instate", "selected"}), c.on ? "0" : "1") << c.value;
    EXPECT_EQ(V.params().mirror, !c.on) << c.value;
  }
}

}  // namespace
}  // namespace zandolo
