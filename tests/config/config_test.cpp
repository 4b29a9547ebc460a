/*
 * Tests how the program finds its files: the per-user data folder taken from APPDATA or else the
 * home variable, configure filling the path globals from a program folder and a data folder, and
 * the DEFAULTS, DEFAULT_META and Params starting values. The DataFolder fixture saves APPDATA
 * before each test and restores it afterwards, because these tests change the process's
 * environment. Each Configure test uses a fresh TempDir and calls configure before it reads any
 * path global.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "config/params.h"
#include "platform/platform.h"
#include "platform/path_text.h"
#include "test_support.h"

namespace zandolo {
namespace {

using test::TempDir;

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = test::get_env("APPDATA"); }
  void TearDown() override { test::set_env("APPDATA", saved_); }
  // Holds nullopt when APPDATA was unset, so TearDown unsets it again rather than leaving it set
  // to an empty value.
  std::optional<std::string> saved_;
};

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

TEST_F(DataFolder, FollowsAppdataThenHome) {
  // Passing the path through utf8 gives text in the platform's own form, so the expected path
  // compares equal on either system.
  test::set_env("APPDATA", utf8(fs::path("/some/where")));
  EXPECT_EQ(platform::data_folder(), fs::path("/some/where") / "Zandolo");
  // An empty value yields the bare relative "Zandolo", not a fall back to the home folder.
  test::set_env("APPDATA", "");  // set but empty: the relative folder
  EXPECT_EQ(platform::data_folder(), fs::path("Zandolo"));
  test::set_env("APPDATA", std::nullopt);
  // With APPDATA gone, the folder comes from USERPROFILE or HOME, whichever this platform uses.
  EXPECT_EQ(platform::data_folder(), utf8_path(*test::get_env(HOME_VARIABLE)) / "Zandolo");
}

// A user name outside the system's narrow code page (C:\Users\Zoë) comes through whole.
TEST_F(DataFolder, KeepsANonAsciiUserName) {
  test::set_env("APPDATA", "/Users/Zo\u00eb/AppData/Roaming");
  EXPECT_EQ(utf8(platform::data_folder()), utf8(utf8_path("/Users/Zo\u00eb/AppData/Roaming") / "Zandolo"));
  // The non-ASCII part sits only in the parent, so the last part is still "Zandolo" and nothing
  // was appended twice.
  EXPECT_EQ(platform::data_folder().filename(), fs::path("Zandolo"));
}

TEST(Configure, SetsPathsAndCreatesOnlyTheDataFolder) {
  TempDir t;
  fs::path app = t.path() / "app", data = t.path() / "appdata" / "Zandolo";
  configure(app, data);
  EXPECT_TRUE(fs::is_directory(data));
  // Only the data folder itself is made; subfolders such as objects wait for later calls.
  EXPECT_FALSE(fs::exists(data / "objects"));
  EXPECT_EQ(OBJ_DIR, app / "objects");
  EXPECT_EQ(USER_OBJ_DIR, data / "objects");
  EXPECT_EQ(SNAP_DIR, data / "snapshots");
  EXPECT_EQ(SETTINGS, data / "settings.json");
  // With no model in the program folder, MODEL points into the data folder.
  EXPECT_EQ(MODEL, data / "models" / "face_landmarker.task");
  ASSERT_EQ(PACK_DIRS.size(), 2u);
  EXPECT_EQ(PACK_DIRS[0], app / "packs");
  EXPECT_EQ(PACK_DIRS[1], data / "packs");
}

TEST(Configure, ModelInProgramFolderWinsEvenWhenTooSmall) {
  TempDir t;
  fs::path app = t.path() / "app";
  // The model file is only four bytes, yet it is still chosen over the data folder's model.
  test::write_file(app / "models" / "face_landmarker.task", "tiny");
  configure(app, t.path() / "data");
  EXPECT_EQ(MODEL, app / "models" / "face_landmarker.task");
}

TEST(Configure, ProgramFolderInsideDataFolderGivesOnePackFolder) {
  TempDir t;
  // When both folders are the same, the two pack folders would be one path, so only one is kept.
  configure(t.path() / "Zandolo", t.path() / "Zandolo");
  ASSERT_EQ(PACK_DIRS.size(), 1u);
  EXPECT_EQ(OBJ_DIR.native(), USER_OBJ_DIR.native());
}

TEST(Configure, DataFolderBlockedByAFileFails) {
  TempDir t;
  test::write_file(t.path() / "Zandolo", "x");
  // A plain file named Zandolo blocks the folder from being created, and the filesystem_error
  // reaches the caller.
  EXPECT_THROW(configure(t.path() / "app", t.path() / "Zandolo"), fs::filesystem_error);
}

TEST(Tables, DefaultsAreFreshCopiesInSettingsOrder) {
  json d = DEFAULTS();
  // The json keeps its members in insertion order, so the first and last keys show the
  // settings-file order.
  ASSERT_EQ(d.size(), 20u);
  EXPECT_EQ(d.begin().key(), "camera");
  EXPECT_EQ((--d.end()).key(), "per_object");
  // Changing this copy, even a nested member, must leave later DEFAULTS() calls untouched.
  d["tint"] = 3;
  d["per_object"]["x"] = 1;
  EXPECT_EQ(DEFAULTS()["tint"], 75);
  EXPECT_TRUE(DEFAULTS()["per_object"].empty());
  json m = DEFAULT_META();
  std::vector<std::string> keys;
  for (auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"eye_y", "eye_gap", "mouth_y", "center_x", "feature_scale"}));
}

// The settings file's members in their order, with the defaults of a first start; the
// params record's fields start at the same values, of the same kinds.
TEST(Tables, ParamsStartAtTheDefaultSettings) {
  const json table = json::parse(R"({
    "camera": 0, "mirror": true, "object": "Potato", "obj_size": 70, "eye_size": 100,
    "mouth_size": 100, "eye_gap": 0, "eye_y": 0, "mouth_y": 0, "brows": true, "feather": 35,
    "tint": 75, "follow": 45, "tilt": 100, "turn": 60, "bounce": 35, "smooth": 55,
    "background": "Green screen", "resolution": "1280 x 720", "per_object": {}})");
  const json d = DEFAULTS();
  std::vector<std::string> keys, table_keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  for (const auto& [k, v] : table.items()) table_keys.push_back(k);
  EXPECT_EQ(keys, table_keys);
  // The kind check catches what json equality misses: 70.0 equals 70 under ==, but it is not
  // boolean, integer or text, so it comes out as "mapping" against "integer" and fails.
  auto kind = [](const json& v) {
    return v.is_boolean() ? "boolean" : v.is_number_integer() ? "integer" : v.is_string() ? "text" : "mapping";
  };
  for (const auto& [k, v] : table.items()) {
    EXPECT_EQ(d.at(k), v) << k;
    EXPECT_STREQ(kind(d.at(k)), kind(v)) << k;
  }

  json params = to_json(Params{});
  // per_object is set to {} so the comparison with the table rests on the record's other fields.
  params["per_object"] = json::object();
  EXPECT_EQ(params, table);
  const Params p;
  EXPECT_EQ(p.obj_size, 70);
  EXPECT_TRUE(p.mirror);
  EXPECT_EQ(p.resolution, "1280 x 720");
}

}  // namespace
}  // namespace zandolo
