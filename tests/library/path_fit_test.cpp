// Stored names cut so that the whole path fits where Windows limits it to 259 UTF-16 units.
// Wine does not enforce that limit, so the rule is checked here on its own.
#include "library/path_fit.h"

#include <string>

#include <gtest/gtest.h>

#include "library/file_names.h"
#include "library/text.h"

namespace zandolo {
namespace {

constexpr std::size_t WINDOWS_PATH_LIMIT = 259;

// A typical user's objects folder: 46 UTF-16 units, "ë" included.
const fs::path OBJECTS = utf8_path("C:\\Users\\Chlo\xC3\xAB\\AppData\\Roaming\\Zandolo\\objects");

std::size_t whole_path_units(const std::string& name, const std::string& tail) {
  return utf16_units(utf8(OBJECTS)) + 1 + utf16_units(name + tail);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PathFit, CountsUtf16UnitsAsWindowsDoes) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("Zo\xC3\xAB"), 3u);           // ë: two bytes, one unit
  EXPECT_EQ(utf16_units("\xE6\xBC\xA2"), 1u);         // 漢: three bytes, one unit
  EXPECT_EQ(utf16_units("\xF0\x9F\x8D\x85"), 2u);     // 🍅: four bytes, a surrogate pair
  EXPECT_EQ(utf16_units(utf8(OBJECTS)), 46u);
}

// A 210-character picture name under %APPDATA%\Zandolo\objects: 46 + 1 + 210 + 4 = 261 units,
// two too many, so the stored name loses two characters and the path takes exactly 259.
TEST(PathFit, ALongNameIsCutSoTheWholePathFits) {
  struct Case {
    const char* what;
    std::string name, tail;
    std::size_t expected_units;  // of the name after the cut
  } cases[] = {
      {"two too many", std::string(210, 'a'), ".png", 208},
      {"fits as it is", std::string(208, 'a'), ".png", 208},
      {"suffix kept whole", std::string(210, 'a'), " (mine) 2.png", 199},
      {"short name untouched", "Potato", ".png", 6},
  };
  for (const Case& c : cases) {
    const std::string fitted = fit_name(c.name, c.tail, OBJECTS, WINDOWS_PATH_LIMIT);
    EXPECT_EQ(utf16_units(fitted), c.expected_units) << c.what;
    EXPECT_LE(whole_path_units(fitted, c.tail), WINDOWS_PATH_LIMIT) << c.what;
    EXPECT_EQ(c.name.substr(0, fitted.size()), fitted) << c.what << ": the cut keeps the start";
  }
}

// A character beyond U+FFFF is two units: cut whole or kept whole, never split.
TEST(PathFit, NeverSplitsACharacter) {
  // 46 + 101 units of folder, a separator and ".png" leave room for 107 units: 53 pairs.
  const fs::path deeper = OBJECTS / std::string(100, 'f');
  const std::string tomatoes = repeat("\xF0\x9F\x8D\x85", 60);
  EXPECT_EQ(fit_name(tomatoes, ".png", deeper, WINDOWS_PATH_LIMIT), repeat("\xF0\x9F\x8D\x85", 53));
}

TEST(PathFit, SpacesLeftAtTheCutGo) {
  const std::string name = std::string(204, 'a') + "     tail";
  EXPECT_EQ(fit_name(name, ".png", OBJECTS, WINDOWS_PATH_LIMIT), std::string(204, 'a'));
}

// Where long paths are enabled (or on Linux) only the file name's own limit applies.
TEST(PathFit, WithoutAPathLimitOnlyTheFileNameLimitCuts) {
  const std::string fitted = fit_name(std::string(300, 'a'), ".png", OBJECTS, std::nullopt);
  EXPECT_EQ(fitted.size(), FILE_NAME_MAX_BYTES - 4);
  // Three bytes a character: the byte limit cuts first, at a character.
  const std::string cjk = fit_name(repeat("\xE6\xBC\xA2", 100), ".png", OBJECTS, std::nullopt);
  EXPECT_EQ(cjk, repeat("\xE6\xBC\xA2", 83));
}

TEST(PathFit, AFolderThatLeavesNoRoomIsRefusedNamingIt) {
  const fs::path deep = OBJECTS / std::string(210, 'f');
  try {
    fit_name("Potato", ".png", deep, WINDOWS_PATH_LIMIT);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(utf8(deep)), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("path length Windows allows"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zandolo
