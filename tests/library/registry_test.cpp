#include "library/registry.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "library/pictures.h"
#include "library_test_support.h"

namespace zandolo {
namespace {

using test::Folders;
using test::png_bytes;
using test::solid;
using test::write_file;
using test::write_pack;
using test::TempDir;
using test::write_png;

using Names = std::vector<std::string>;

std::string src_path(const std::string& name) {
  return std::get<fs::path>(registry()->at(name).src).string();
}

Names keys_of(const json& j) {
  Names k;
  for (auto& [key, v] : j.items()) k.push_back(key);
  return k;
}

TEST(Registry, EmptyFoldersGiveEmptyRegistryAndAreCreated) {
  Folders f;
  refresh_registry();
  EXPECT_TRUE(list_objects().empty());
  EXPECT_EQ(object_meta("Potato"), DEFAULT_META());
  EXPECT_TRUE(fs::is_directory(USER_OBJ_DIR));
  EXPECT_TRUE(fs::is_directory(PACK_DIR));
}

TEST(Registry, FolderPicturesByNameAndPrecedence) {
  Folders f;
  const std::string png = png_bytes(solid(2, 2));
  for (const char* name : {"Egg.PNG", "Potato.png", "Zebra.png", "apple.png", ".png", "a.b.png",
                           "notes.txt", "cat.jpg", "objects.json", "Rock.png.bak"})
    write_file(OBJ_DIR / name, png);
  fs::create_directories(OBJ_DIR / "Dir.png");   // a folder is listed all the same
  write_file(USER_OBJ_DIR / "Potato.png", png);  // the user's picture wins over the starter
#ifndef _WIN32
  write_file(USER_OBJ_DIR / "Rock.PNG", png);    // (on Windows the same file as "Rock.png")
#endif
  write_file(USER_OBJ_DIR / "Rock.png", png);    // the later name in code-point order wins
  refresh_registry();
  EXPECT_EQ(list_objects(), (Names{".png", "Dir", "Egg", "Potato", "Rock", "Zebra", "a.b", "apple"}));
  EXPECT_EQ(src_path("Egg"), (OBJ_DIR / "Egg.PNG").string());
  EXPECT_EQ(src_path("Potato"), (USER_OBJ_DIR / "Potato.png").string());
  EXPECT_EQ(src_path("Rock"), (USER_OBJ_DIR / "Rock.png").string());
  EXPECT_EQ(src_path(".png"), (OBJ_DIR / ".png").string());
}

TEST(Registry, SameFolderForBothIsScannedOnce) {
  TempDir t;
  configure(t.path() / "Zandolo", t.path() / "Zandolo");
  write_png(OBJ_DIR / "Egg.png", solid(2, 2));
  refresh_registry();
  EXPECT_EQ(list_objects(), Names{"Egg"});
}

TEST(Registry, MetadataFromBothObjectsFiles) {
  Folders f;
  for (const char* name : {"Potato", "Egg", "Can", "Rock", "Tomato"})
    write_png(OBJ_DIR / (std::string(name) + ".png"), solid(2, 2));
  write_file(OBJ_DIR / "objects.json", R"({
      "Potato": {"eye_y": 0.3, "center_x": 0.4},
      "Egg": {"extra": 7, "eye_y": 0.5},
      "Can": 5, "Rock": [1, 2],
      "Tomato": {"feature_scale": 2}})");
  write_file(USER_OBJ_DIR / "objects.json", R"({"Potato": {"eye_gap": 0.1}, "Ghost": {"eye_y": 1}})");
  refresh_registry();

  json potato = DEFAULT_META();  // replaced whole by the data folder's entry
  potato["eye_gap"] = 0.1;
  EXPECT_EQ(object_meta("Potato"), potato);
  json egg = object_meta("Egg");
  EXPECT_EQ(keys_of(egg), (Names{"eye_y", "eye_gap", "mouth_y", "center_x", "feature_scale", "extra"}));
  EXPECT_EQ(egg["eye_y"], 0.5);
  EXPECT_EQ(object_meta("Can"), DEFAULT_META());
  EXPECT_EQ(object_meta("Rock"), DEFAULT_META());
  EXPECT_EQ(object_meta("Tomato")["feature_scale"], 2);
  EXPECT_FALSE(registry()->contains("Ghost"));

  json copy = object_meta("Tomato");  // a copy: changing it changes nothing
  copy["eye_y"] = 9;
  EXPECT_EQ(object_meta("Tomato")["eye_y"], 0.42);
}

// A hand-edited objects.json has no import to refuse it: a value the engine cannot use keeps
// its default, and the object can still be chosen.
TEST(Registry, UnusableMetadataValuesKeepTheirDefaults) {
  Folders f;
  write_png(OBJ_DIR / "Egg.png", solid(2, 2));
  write_file(OBJ_DIR / "objects.json",
             R"({"Egg": {"eye_y": "high", "eye_gap": 1e9, "mouth_y": 0.6, "feature_scale": 1e6, "center_x": null, "note": "x"}})");
  refresh_registry();
  json egg = DEFAULT_META();
  egg["mouth_y"] = 0.6;
  egg["note"] = "x";
  EXPECT_EQ(object_meta("Egg"), egg);
}

TEST(Registry, UnusableObjectsFileIsIgnored) {
  Folders f;
  write_png(OBJ_DIR / "Egg.png", solid(2, 2));
  write_file(OBJ_DIR / "objects.json", "\xEF\xBB\xBF{\"Egg\": {\"eye_y\": 0.1}}");
  write_file(USER_OBJ_DIR / "objects.json", "{\"Egg\": ");
  refresh_registry();
  EXPECT_EQ(object_meta("Egg"), DEFAULT_META());
}

TEST(Registry, PacksWinAndTheDataFolderCopyIsUsed) {
  Folders f;
  write_png(OBJ_DIR / "Egg.png", solid(2, 2, {1, 1, 1, 255}));
  const cv::Mat egg = solid(3, 3, {2, 2, 2, 255});
  write_pack(APP / "packs" / "Fun.zdlpack", json{{"id", "fun"}}, {{"Egg", solid(5, 5)}, {"Old", solid(5, 5)}});
  write_pack(PACK_DIR / "fun.ZDLPACK", json{{"objects", {{"Egg", {{"eye_y", 0.2}}}, {"Pan", 3}}}},
             {{"Egg", egg}, {"Pan", solid(4, 4)}});
  write_pack(PACK_DIR / "b.zdlpack", json::object(), {{"Pan", solid(6, 6)}});  // sorts before "fun"
  write_file(PACK_DIR / "broken.zdlpack", "not a zip");
  write_file(PACK_DIR / "ignored.zip", "x");
  refresh_registry();

  EXPECT_EQ(list_objects(), (Names{"Egg", "Pan"}));
  const auto& entry = registry()->at("Egg");
  ASSERT_TRUE(std::holds_alternative<PackPicture>(entry.src));
  EXPECT_EQ(unpack_png(std::get<PackPicture>(entry.src)), png_bytes(egg));
  EXPECT_EQ(entry.meta["eye_y"], 0.2);
  EXPECT_EQ(object_meta("Pan"), DEFAULT_META());
  EXPECT_EQ(unpack_png(std::get<PackPicture>(registry()->at("Pan").src)), png_bytes(solid(4, 4)));
}

// Deep JSON, FIFOs and endless files in the folders: the rebuild ends, and what they hold
// counts as broken.
TEST(Registry, HostileFilesAreSkippedWithoutHanging) {
  Folders f;
  write_png(OBJ_DIR / "Egg.png", solid(2, 2));
  test::make_fifo(OBJ_DIR / "objects.json");
  write_file(USER_OBJ_DIR / "objects.json", R"({"Egg": {"eye_y": 0.1, "x": )" + test::nested_arrays(100000) + "}}");
  test::make_fifo(USER_OBJ_DIR / "Fifo.png");
  test::link_to_dev_zero(USER_OBJ_DIR / "Zero.png");
  const std::string deep = R"({"objects": {"Deep": )" + test::nested_arrays(100000) + "}}";
  test::write_zip(PACK_DIR / "deep.zdlpack", {{"pack.json", deep}, {"Deep.png", png_bytes(solid(2, 2))}});
  test::make_fifo(PACK_DIR / "fifo.zdlpack");
  test::link_to_dev_zero(PACK_DIR / "zero.zdlpack");
  write_pack(PACK_DIR / "good.zdlpack", json::object(), {{"Good", solid(2, 2)}});
  refresh_registry();

  EXPECT_EQ(list_objects(), (Names{"Egg", "Fifo", "Good", "Zero"}));
  EXPECT_EQ(object_meta("Egg"), DEFAULT_META());
  for (const char* name : {"Fifo", "Zero"}) {
    try {
      object_rgba(name);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string("Can't open object ") + name);
    }
  }
  EXPECT_EQ(object_rgba("Good").size(), cv::Size(2, 2));
}

// A rebuild reads again only the pack files whose identity, size or time changed. A pack
// rewritten in place with its size and time kept counts as unchanged; one whose time moved is
// read anew.
TEST(Registry, PackFilesThatDidNotChangeAreNotReadAgain) {
  Folders f;
  const fs::path pack = PACK_DIR / "fruit.zdlpack";
  write_pack(pack, json::object(), {{"Kiwi", solid(2, 2)}});
  // A whole second, which every system sets back exactly (Windows' C library sets whole seconds).
  const fs::file_time_type time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(pack));
  fs::last_write_time(pack, time);
  refresh_registry();
  ASSERT_EQ(list_objects(), Names{"Kiwi"});

  write_file(pack, std::string(fs::file_size(pack), 'x'));  // the same file, no pack any more
  fs::last_write_time(pack, time);
  refresh_registry();
  EXPECT_EQ(list_objects(), Names{"Kiwi"});

  fs::last_write_time(pack, time + std::chrono::seconds(2));
  refresh_registry();
  EXPECT_TRUE(list_objects().empty());

  write_pack(pack, json::object(), {{"Fig", solid(2, 2)}});
  refresh_registry();
  EXPECT_EQ(list_objects(), Names{"Fig"});
}

TEST(Registry, FolderThatCannotBeCreatedFails) {
  Folders f;
  write_file(USER_OBJ_DIR, "a file where the folder belongs");
  EXPECT_THROW(refresh_registry(), fs::filesystem_error);
}

// Readers on another thread see the old registry or the new one, never a partial one.
TEST(Registry, RebuildIsPublishedInOneStep) {
  Folders f;
  for (int i = 0; i < 40; ++i) write_png(USER_OBJ_DIR / ("o" + std::to_string(i) + ".png"), solid(1, 1));
  refresh_registry();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      if (list_objects().size() != 40 || registry()->size() != 40) ++bad;
    }
  });
  for (int i = 0; i < 50; ++i) refresh_registry();
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zandolo
