#include "config/config.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/utf8_path.h"
#include "test_support.h"

namespace zandolo {
namespace {

using test::TempDir;

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = test::get_env("APPDATA"); }
  void TearDown() override { test::set_env("APPDATA", saved_); }
  std::optional<std::string> saved_;
};

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

TEST_F(DataFolder, FollowsAppdataThenHome) {
  test::set_env("APPDATA", utf8(fs::path("/some/where")));
  EXPECT_EQ(platform::data_folder(), fs::path("/some/where") / "Zandolo");
  test::set_env("APPDATA", "");  // set but empty: the relative folder
  EXPECT_EQ(platform::data_folder(), fs::path("Zandolo"));
  test::set_env("APPDATA", std::nullopt);
  EXPECT_EQ(platform::data_folder(), utf8_path(*test::get_env(HOME_VARIABLE)) / "Zandolo");
}

// A user name outside the system's narrow code page (C:\Users\Zoë) comes through whole.
TEST_F(DataFolder, KeepsANonAsciiUserName) {
  test::set_env("APPDATA", "/Users/Zo\u00eb/AppData/Roaming");
  EXPECT_EQ(utf8(platform::data_folder()), utf8(utf8_path("/Users/Zo\u00eb/AppData/Roaming") / "Zandolo"));
  EXPECT_EQ(platform::data_folder().filename(), fs::path("Zandolo"));
}

TEST(Configure, SetsPathsAndCreatesOnlyTheDataFolder) {
  TempDir t;
  fs::path app = t.path() / "app", data = t.path() / "appdata" / "Zandolo";
  configure(app, data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(data / "objects"));
  EXPECT_EQ(OBJ_DIR, app / "objects");
  EXPECT_EQ(USER_OBJ_DIR, data / "objects");
  EXPECT_EQ(SNAP_DIR, data / "snapshots");
  EXPECT_EQ(SETTINGS, data / "settings.json");
  EXPECT_EQ(MODEL, data / "models" / "face_landmarker.task");
  ASSERT_EQ(PACK_DIRS.size(), 2u);
  EXPECT_EQ(PACK_DIRS[0], app / "packs");
  EXPECT_EQ(PACK_DIRS[1], data / "packs");
}

TEST(Configure, ModelInProgramFolderWinsEvenWhenTooSmall) {
  TempDir t;
  fs::path app = t.path() / "app";
  test::write_file(app / "models" / "face_landmarker.task", "tiny");
  configure(app, t.path() / "data");
  EXPECT_EQ(MODEL, app / "models" / "face_landmarker.task");
}

TEST(Configure, ProgramFolderInsideDataFolderGivesOnePackFolder) {
  TempDir t;
  configure(t.path() / "Zandolo", t.path() / "Zandolo");
  ASSERT_EQ(PACK_DIRS.size(), 1u);
  EXPECT_EQ(OBJ_DIR.native(), USER_OBJ_DIR.native());
}

TEST(Configure, DataFolderBlockedByAFileFails) {
  TempDir t;
  test::write_file(t.path() / "Zandolo", "x");
  EXPECT_THROW(configure(t.path() / "app", t.path() / "Zandolo"), fs::filesystem_error);
}

TEST(Tables, DefaultsAreFreshCopiesInSettingsOrder) {
  json d = DEFAULTS();
  ASSERT_EQ(d.size(), 20u);
  EXPECT_EQ(d.begin().key(), "camera");
  EXPECT_EQ((--d.end()).key(), "per_object");
  d["tint"] = 3;
  d["per_object"]["x"] = 1;
  EXPECT_EQ(DEFAULTS()["tint"], 75);
  EXPECT_TRUE(DEFAULTS()["per_object"].empty());
  json m = DEFAULT_META();
  std::vector<std::string> keys;
  for (auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"eye_y", "eye_gap", "mouth_y", "center_x", "feature_scale"}));
}

}  // namespace
}  // namespace zandolo
