// Every file the program keeps, under program and data folders whose names lie outside the
// narrow code page (a Windows user called Zoë): settings, an imported picture, a pack, the
// face model and a snapshot all go through whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "capture/snapshot.h"
#include "library/imports.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "library/settings.h"
#include "library_test_support.h"
#include "platform/platform.h"
#include "platform/path_text.h"
#include "test_support.h"
#include "tracker/tracker.h"

namespace zandolo {
namespace {

// Read through the path type; OpenCV's own readers take narrow paths.
cv::Mat decode(const fs::path& p, int flags) {
  const std::string bytes = test::read_file(p);
  return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), flags);
}

TEST(NonAsciiFolders, SettingsPicturesPacksModelAndSnapshots) {
  test::TempDir t;
  const fs::path home = t.path() / utf8_path("Zo\u00eb");
  const fs::path app = home / utf8_path("\u00c9t\u00e9 \u6f22\u5b57");
  fs::create_directories(app / "models");
  fs::copy_file(test::program_dir() / "models" / "face_landmarker.task", app / "models" / "face_landmarker.task");
  configure(app, home / "AppData" / "Zandolo");
  ASSERT_EQ(MODEL, app / "models" / "face_landmarker.task");
  refresh_registry();  // makes the data folder's objects and packs folders

  // The settings file is written, then replaced, and read back.
  json settings = DEFAULTS();
  settings["tint"] = 12;
  save_settings(settings);
  settings["tint"] = 13;
  save_settings(settings);
  EXPECT_EQ(load_settings()["tint"], 13);

  // A picture imported from a non-ASCII file keeps its name and loads from the data folder.
  test::write_png(home / utf8_path("Caf\u00e9.png"), test::solid(6, 4));
  EXPECT_EQ(import_image(home / utf8_path("Caf\u00e9.png")), "Caf\u00e9");
  // A pack from a non-ASCII file is copied in and its objects are listed.
  test::write_pack(home / utf8_path("Fr\u00fcchte.zdlpack"), json{{"id", "fr\u00fcchte"}, {"name", "Fr\u00fcchte"}},
                   {{"Kiwi", test::solid(3, 5)}});
  EXPECT_EQ(import_pack(home / utf8_path("Fr\u00fcchte.zdlpack")).second, "fr\u00fcchte");
  refresh_registry();
  for (const char* name : {"Caf\u00e9", "Kiwi"}) {
    const std::vector<std::string> names = list_objects();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_FALSE(object_rgba(name).empty()) << name;
  }

  // The model loads and finds the face.
  Tracker tracker(MODEL);
  const cv::Mat photo = decode(test::data_dir() / "astronaut.png", cv::IMREAD_COLOR);
  EXPECT_TRUE(tracker.detect(photo).has_value());

  // A snapshot lands in the data folder.
  const LayerPair layers{cv::Mat(4, 4, CV_32FC3, cv::Scalar(10, 20, 30)), cv::Mat(4, 4, CV_32FC1, cv::Scalar(1))};
  const fs::path shot = save_snapshot(layers);
  EXPECT_EQ(shot.parent_path(), SNAP_DIR);
  EXPECT_EQ(decode(shot, cv::IMREAD_UNCHANGED).size(), cv::Size(4, 4));
}

}  // namespace
}  // namespace zandolo
