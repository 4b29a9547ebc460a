#include "library/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/files.h"
#include "library_test_support.h"

namespace zandolo {
namespace {

using test::Folders;
using test::read_file;
using test::write_file;

TEST(LoadSettings, WithoutFileGivesDefaults) {
  Folders f;
  json s = load_settings();
  EXPECT_EQ(s, DEFAULTS());
  // Changing the loaded record must not reach DEFAULTS(): the next call still has an empty
  // per_object, so each call gives a fresh value rather than a shared one.
  s["per_object"]["Egg"] = json::object();  // the record is the caller's own
  EXPECT_TRUE(DEFAULTS()["per_object"].empty());
}

TEST(LoadSettings, OverlaysTopLevelKeepingDefaultOrder) {
  Folders f;
  write_file(SETTINGS, R"({"extra": [1], "tint": 10, "per_object": {"Egg": {"obj_size": 80}}})");
  json s = load_settings();
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // 21 keys are the defaults plus "extra". The file's "tint" keeps its default slot (11) and
  // "per_object" its slot (19), while the unknown key is added after every default.
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys[11], "tint");
  EXPECT_EQ(keys[19], "per_object");
  EXPECT_EQ(keys[20], "extra");
  EXPECT_EQ(s["tint"], 10);
  EXPECT_EQ(s["feather"], 35);
  EXPECT_EQ(s["per_object"], json::parse(R"({"Egg": {"obj_size": 80}})"));  // replaced, not merged
}

TEST(LoadSettings, RepeatedKeyTakesLaterValueInFirstPlace) {
  Folders f;
  write_file(SETTINGS, R"({"zzz": 1, "tint": 10, "zzz": 2, "tint": 20})");
  json s = load_settings();
  EXPECT_EQ(s["tint"], 20);
  EXPECT_EQ(s["zzz"], 2);
  // Still 21 keys, so each repeated key lands once: the defaults plus one "zzz", each holding the
  // last value written.
  EXPECT_EQ(s.size(), 21u);
}

// None of these is applied even in part. In the byte-order-mark and non-UTF-8 cases the "tint": 10
// is dropped too.
TEST(LoadSettings, UnusableFilesGiveDefaults) {
  const std::vector<std::string> files{
      "42", "\"text\"", "true", "false", "null", "[]", R"({"tint": 10)", "",
      "\xEF\xBB\xBF{\"tint\": 10}",          // byte-order mark
      "{\"object\": \"\xFF\", \"tint\": 10}",  // not UTF-8
  };
  for (const auto& text : files) {
    // A fresh Folders for each text, so one case's file never leaks into the next.
    Folders f;
    write_file(SETTINGS, text);
    EXPECT_EQ(load_settings(), DEFAULTS()) << text;
  }
  Folders f;
  fs::create_directories(SETTINGS);  // a folder where the file should be
  EXPECT_EQ(load_settings(), DEFAULTS());
}

// Files made to break the reader: each gives the defaults, at once.
TEST(LoadSettings, HostileFilesGiveDefaults) {
  const std::string tint = R"({"tint": 10, "x": )";
  // The prefix, an opening quote, the filler, a closing quote and a brace: the 3 taken off are
  // those three characters, so at_cap is exactly SETTINGS_MAX_FILE_BYTES long and one added space
  // puts it over.
  const std::string at_cap = tint + "\"" + std::string(SETTINGS_MAX_FILE_BYTES - tint.size() - 3, 'x') + "\"}";
  // Nested inside the outer object, JSON_MAX_DEPTH arrays make one level too many, while
  // JSON_MAX_DEPTH - 1 below is the deepest file still taken.
  const std::vector<std::pair<std::string, std::string>> files{
      {"100000 arrays cut off", test::nested_arrays(100000, false)},
      {"100000 arrays in a member", tint + test::nested_arrays(100000) + "}"},
      {"65 levels", tint + test::nested_arrays(JSON_MAX_DEPTH) + "}"},
      {"one byte over the cap", at_cap + " "},
  };
  for (const auto& [what, text] : files) {
    Folders f;
    write_file(SETTINGS, text);
    EXPECT_EQ(load_settings(), DEFAULTS()) << what;
  }
  // The deepest and the largest file taken.
  for (const auto& text : {tint + test::nested_arrays(JSON_MAX_DEPTH - 1) + "}", at_cap}) {
    Folders f;
    write_file(SETTINGS, text);
    // Reading "tint" back as 10 shows that these two files were parsed and did not fall back to
    // defaults.
    EXPECT_EQ(load_settings()["tint"], 10);
  }
  Folders f;
  // A FIFO with no writer, then a link to an endless device: each must give defaults without
  // blocking or reading on forever.
  test::make_fifo(SETTINGS);
  EXPECT_EQ(load_settings(), DEFAULTS());
  fs::remove(SETTINGS);
  test::link_to_dev_zero(SETTINGS);
  EXPECT_EQ(load_settings(), DEFAULTS());
}

TEST(SettingsText, LayoutByteForByte) {
  json r = DEFAULTS();
  r["object"] = "Caf\xC3\xA9 \"1\"\\\x7F\t\x01 \xF0\x9F\xA5\x94";  // é, quote, backslash, DEL, tab, U+0001, U+1F954
  r["per_object"]["Egg"] = json{{"obj_size", 80}, {"eye_size", 100}, {"mouth_size", 100},
                                {"eye_gap", -5}, {"eye_y", 0}, {"mouth_y", 3}};
  r["per_object"]["Rock"] = json::object();
  const std::string expected =
      "{\r\n"
      "  \"camera\": 0,\r\n"
      "  \"mirror\": true,\r\n"
      "  \"object\": \"Caf\\u00e9 \\\"1\\\"\\\\\\u007f\\t\\u0001 \\ud83e\\udd54\",\r\n"
      "  \"obj_size\": 70,\r\n"
      "  \"eye_size\": 100,\r\n"
      "  \"mouth_size\": 100,\r\n"
      "  \"eye_gap\": 0,\r\n"
      "  \"eye_y\": 0,\r\n"
      "  \"mouth_y\": 0,\r\n"
      "  \"brows\": true,\r\n"
      "  \"feather\": 35,\r\n"
      "  \"tint\": 75,\r\n"
      "  \"follow\": 45,\r\n"
      "  \"tilt\": 100,\r\n"
      "  \"turn\": 60,\r\n"
      "  \"bounce\": 35,\r\n"
      "  \"smooth\": 55,\r\n"
      "  \"background\": \"Green screen\",\r\n"
      "  \"resolution\": \"1280 x 720\",\r\n"
      "  \"per_object\": {\r\n"
      "    \"Egg\": {\r\n"
      "      \"obj_size\": 80,\r\n"
      "      \"eye_size\": 100,\r\n"
      "      \"mouth_size\": 100,\r\n"
      "      \"eye_gap\": -5,\r\n"
      "      \"eye_y\": 0,\r\n"
      "      \"mouth_y\": 3\r\n"
      "    },\r\n"
      "    \"Rock\": {}\r\n"
      "  }\r\n"
      "}";
  EXPECT_EQ(settings_text(r), expected);
  EXPECT_TRUE(settings_text(DEFAULTS()).ends_with(",\r\n  \"per_object\": {}\r\n}"));
}

TEST(SettingsText, OtherValuesFromTheFile) {
  // Arrays nest with the same indents, an empty array stays [], "/" is left bare, and \n \r \b \f
  // keep their short escapes.
  EXPECT_EQ(settings_text(json::parse(R"({"a": [1, [], {"b": null}], "c": 0.5, "d": "\n\r\b\f/"})")),
            "{\r\n  \"a\": [\r\n    1,\r\n    [],\r\n    {\r\n      \"b\": null\r\n    }\r\n  ],\r\n"
            "  \"c\": 0.5,\r\n  \"d\": \"\\n\\r\\b\\f/\"\r\n}");
  // A lone 0xC3 lead byte is not UTF-8, so rendering throws instead of writing a broken string.
  EXPECT_THROW(settings_text(json{{"object", "\xC3"}}), std::runtime_error);
}

TEST(SaveSettings, RoundTripsAndReplacesWholeFile) {
  Folders f;
  json r = DEFAULTS();
  r["object"] = "\xC3\xA9t\xC3\xA9 \xF0\x9F\xA5\x94";
  r["tint"] = 10;
  save_settings(r);
  EXPECT_EQ(read_file(SETTINGS), settings_text(r));
  EXPECT_EQ(load_settings(), r);
  EXPECT_FALSE(fs::exists(SETTINGS.string() + ".tmp"));
}

// The same bad string that makes settings_text throw must not escape save_settings, and the old
// file must stay byte for byte.
TEST(SaveSettings, FailedWriteIsSilentAndKeepsOldFile) {
  Folders f;
  write_file(SETTINGS, R"({"tint": 10})");
  json bad = DEFAULTS();
  bad["object"] = "\xFF";  // JSON cannot hold it
  EXPECT_NO_THROW(save_settings(bad));
  EXPECT_EQ(read_file(SETTINGS), R"({"tint": 10})");

  fs::remove(SETTINGS);
  // A directory cannot be replaced by the file: it stays, and no ".tmp" is left after the failed
  // attempt.
  fs::create_directories(SETTINGS);  // the file cannot be replaced
  EXPECT_NO_THROW(save_settings(DEFAULTS()));
  EXPECT_TRUE(fs::is_directory(SETTINGS));
  EXPECT_FALSE(fs::exists(SETTINGS.string() + ".tmp"));
}

// A file that gave no settings is not written over: the close moves it aside first, keeping
// the newest few, byte for byte.
TEST(SaveSettings, UnreadableFileIsKeptAside) {
  Folders f;
  const std::vector<std::string> unreadable{
      "\xEF\xBB\xBF{\"tint\": 10}",  // as older Notepad saves it
      "{\"tint\": 1e400}",          // a number JSON cannot hold
      "tint = 10",                  // no JSON
      "[1, 2]",                     // no object
  };
  json r = DEFAULTS();
  r["tint"] = 20;
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    write_file(SETTINGS, unreadable[i]);
    EXPECT_EQ(load_settings(), DEFAULTS()) << unreadable[i];
    save_settings(r);
    EXPECT_EQ(read_file(SETTINGS), settings_text(r));
    // The newest first; the oldest beyond the few kept is gone.
    for (int n = 1; n <= UNREADABLE_SETTINGS_KEPT; ++n) {
      // After save i + 1, copy n holds the file that was current n saves back. For example, at i =
      // 2 copy 1 holds unreadable[2] and copy 3 holds unreadable[0], and a negative from means
      // that copy does not exist yet.
      const int from = static_cast<int>(i) + 1 - n;
      if (from >= 0) EXPECT_EQ(read_file(unreadable_settings_copy(n)), unreadable[from]) << n;
      else EXPECT_FALSE(fs::exists(unreadable_settings_copy(n))) << n;
    }
  }
  EXPECT_FALSE(fs::exists(unreadable_settings_copy(UNREADABLE_SETTINGS_KEPT + 1)));
  // The newest copy takes the plain ".unreadable" name.
  EXPECT_EQ(unreadable_settings_copy(1).filename(), "settings.json.unreadable");

  // A file that was read is simply replaced, and the kept copies stay as they are.
  save_settings(DEFAULTS());
  EXPECT_EQ(read_file(SETTINGS), settings_text(DEFAULTS()));
  // The file being replaced came from the last save and parses, so saving over it moves nothing
  // aside and copy 1 still holds the last unreadable text.
  EXPECT_EQ(read_file(unreadable_settings_copy(1)), unreadable.back());
  EXPECT_FALSE(fs::exists(SETTINGS.string() + ".tmp"));
}

}  // namespace
}  // namespace zandolo
