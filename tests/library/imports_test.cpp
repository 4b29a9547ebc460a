#include "library/imports.h"

#include <csignal>
#include <cstdint>
#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "library/background.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "library/text.h"
#include "platform/platform.h"
#include "library_test_support.h"

namespace zandolo {
namespace {

using test::Folders;
using test::png_bytes;
using test::read_file;
using test::solid;
using test::write_file;
using test::write_pack;
using test::write_png;

constexpr std::uintmax_t FSIZE_LIMIT = 64 << 10;

int alpha_at(const cv::Mat& bgra, int x, int y) { return bgra.at<cv::Vec4b>(y, x)[3]; }

cv::Mat plain(int w, int h, int gray) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(gray, gray, gray)); }

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A white sheet with a dark 6 x 6 object in the middle; the object has a white hole.
cv::Mat object_on_paper() {
  cv::Mat m = plain(12, 12, 250);
  m(cv::Rect(3, 3, 6, 6)).setTo(cv::Scalar(20, 30, 40));
  m.at<cv::Vec3b>(5, 5) = {250, 250, 250};
  return m;
}

TEST(RemoveBackground, PaperAroundAnObjectBecomesTransparentWithSoftEdge) {
  const cv::Mat out = remove_background(object_on_paper());
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(alpha_at(out, 0, 0), 0);
  EXPECT_EQ(alpha_at(out, 11, 6), 0);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(250, 250, 250, 0));  // colour kept
  EXPECT_EQ(alpha_at(out, 5, 5), 255);  // plain region that touches no corner stays
  EXPECT_EQ(alpha_at(out, 2, 6), 64);   // straight border, transparent side
  EXPECT_EQ(alpha_at(out, 3, 6), 191);  // opaque side
  EXPECT_EQ(alpha_at(out, 6, 2), 64);
  EXPECT_EQ(alpha_at(out, 6, 3), 191);
  EXPECT_EQ(out.at<cv::Vec4b>(7, 7), cv::Vec4b(20, 30, 40, 255));
}

TEST(RemoveBackground, ShareOfNinetyPercentOrMoreRemovesNothing) {
  struct Case { const char* what; cv::Mat picture; bool removed; };
  cv::Mat exactly = plain(10, 10, 200);  // a bar of 10 pixels: background share 0.9
  exactly.col(5).setTo(cv::Scalar(0, 0, 0));
  cv::Mat below = exactly.clone();  // 11 pixels: 0.89
  below.at<cv::Vec3b>(5, 4) = {0, 0, 0};
  const std::vector<Case> cases{{"one colour", plain(7, 5, 90), false},
                                {"1 x 1", plain(1, 1, 90), false},
                                {"share 0.9", exactly, false},
                                {"share 0.89", below, true}};
  for (const auto& c : cases) {
    const cv::Mat out = remove_background(c.picture);
    EXPECT_EQ(alpha_at(out, 0, 0), c.removed ? 0 : 255) << c.what;
    if (!c.removed) {
      cv::Mat alpha;
      cv::extractChannel(out, alpha, 3);
      EXPECT_EQ(cv::countNonZero(alpha != 255), 0) << c.what;
    }
  }
}

TEST(RemoveBackground, GrowsThroughNeighboursWithin18) {
  for (const int step : {18, 19}) {
    cv::Mat m(10, 14, CV_8UC3);
    for (int x = 0; x < 14; ++x) m.col(x).setTo(cv::Scalar(x * step, 100, 100));
    m(cv::Rect(5, 3, 5, 7)).setTo(cv::Scalar(0, 0, 255));
    const cv::Mat out = remove_background(m);
    // The middle of the top row differs from every corner by far more than 18.
    EXPECT_EQ(alpha_at(out, 6, 0), step == 18 ? 0 : 255) << step;
  }
}

TEST(ObjectName, FromFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Egg.png", "Egg"},
      {"My cat (2).jpg", "My cat 2"},
      {"\xC3\xA9t\xC3\xA9_photo-1.webp", "\xC3\xA9t\xC3\xA9_photo-1"},  // été_photo-1
      {"((( ).png", "My object"},
      {"  spaced  .png", "spaced"},
      {"a.b.png", "ab"},
      {".png", "png"},
      {"noext", "noext"},
      {"\xC2\xBD cup \xD9\xA3.bmp", "\xC2\xBD cup \xD9\xA3"},  // ½ cup ٣: numeric characters
      {"\xE7\x8C\xAB \xF0\x9F\xA5\x94.png", "\xE7\x8C\xAB"},  // 猫 🥔: the emoji goes
      {"e\xCC\x81.png", "e"},  // a combining accent is no letter
  };
  for (const auto& [file, name] : cases) {
    EXPECT_EQ(object_name_from_file(fs::path("/some/folder") / utf8_path(file)), name) << file;
  }
}

cv::Mat stored(const std::string& name) {
  const std::string png = read_file(USER_OBJ_DIR / utf8_path(name + ".png"));
  return cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
}

TEST(ImportImage, StoresBgraPngsWithBackgroundRemovedWhenNoAlpha) {
  Folders f;
  cv::imwrite((f.tmp.path() / "paper.bmp").string(), object_on_paper());
  cv::Mat gray;
  cv::cvtColor(object_on_paper(), gray, cv::COLOR_BGR2GRAY);
  write_png(f.tmp.path() / "gray.png", gray);
  cv::Mat with_alpha = solid(12, 12, {250, 250, 250, 255});  // plain, but its alpha is kept
  with_alpha.at<cv::Vec4b>(1, 1)[3] = 7;
  write_png(f.tmp.path() / "alpha.png", with_alpha);
  cv::Mat deep(4, 4, CV_16UC4, cv::Scalar(257 * 10, 0, 65535, 65535));
  write_png(f.tmp.path() / "deep.png", deep);

  EXPECT_EQ(import_image(f.tmp.path() / "paper.bmp"), "paper");
  EXPECT_EQ(import_image(f.tmp.path() / "gray.png"), "gray");
  EXPECT_EQ(import_image(f.tmp.path() / "alpha.png"), "alpha");
  EXPECT_EQ(import_image(f.tmp.path() / "deep.png"), "deep");

  const cv::Mat paper = stored("paper");
  ASSERT_EQ(paper.type(), CV_8UC4);
  EXPECT_EQ(alpha_at(paper, 0, 0), 0);
  EXPECT_EQ(alpha_at(paper, 6, 6), 255);
  const cv::Mat g = stored("gray");
  ASSERT_EQ(g.type(), CV_8UC4);
  EXPECT_EQ(alpha_at(g, 0, 0), 0);
  EXPECT_EQ(cv::norm(stored("alpha"), with_alpha, cv::NORM_INF), 0);
  EXPECT_EQ(stored("deep").at<cv::Vec4b>(0, 0), cv::Vec4b(10, 0, 255, 255));
  EXPECT_TRUE(registry()->empty());  // the caller rebuilds the registry
}

TEST(ImportImage, TakenNamesGetSuffixAndNothingIsOverwritten) {
  Folders f;
  write_png(USER_OBJ_DIR / "Mine.png", solid(2, 2));
  refresh_registry();
  write_png(USER_OBJ_DIR / "Late.png", solid(2, 2));  // put there after the last rebuild
  const cv::Mat picture = solid(3, 3);
  for (const char* name : {"Egg", "egg", "Mine", "Late"}) write_png(f.tmp.path() / (std::string(name) + ".png"), picture);

  EXPECT_EQ(import_image(f.tmp.path() / "Egg.png"), "Egg (mine)");  // a starter
  EXPECT_EQ(import_image(f.tmp.path() / "egg.png"), "egg");
  EXPECT_EQ(import_image(f.tmp.path() / "Mine.png"), "Mine (mine)");  // registered
  EXPECT_EQ(import_image(f.tmp.path() / "Late.png"), "Late 2");       // only on disk
  EXPECT_EQ(import_image(f.tmp.path() / "Egg.png"), "Egg (mine) 2");
  EXPECT_EQ(import_image(f.tmp.path() / "Egg.png"), "Egg (mine) 3");
  EXPECT_EQ(stored("Late").cols, 2);  // the earlier pictures are intact
  EXPECT_EQ(stored("Mine").cols, 2);
  EXPECT_EQ(stored("Egg (mine) 3").cols, 3);
}

// A 12-megapixel phone photo is stored at the size the engine keeps, and the engine gets the
// same picture from it as it would have from the full-size file.
TEST(ImportImage, LargePhotoIsStoredAtTheEnginesSize) {
  Folders f;
  const cv::Mat photo = test::photo(4000);
  write_file(f.tmp.path() / "phone.jpg", test::jpeg_bytes(photo));
  ASSERT_EQ(import_image(f.tmp.path() / "phone.jpg"), "phone");
  const cv::Mat kept = stored("phone");
  EXPECT_EQ(kept.size(), cv::Size(OBJECT_MAX_SIDE, OBJECT_MAX_SIDE));
  EXPECT_LT(fs::file_size(USER_OBJ_DIR / "phone.png"), 8u << 20);

  // Background removal still works on the whole picture: a plain sheet around an object.
  cv::Mat sheet(3000, 2099, CV_8UC3, cv::Scalar(250, 250, 250));
  sheet(cv::Rect(550, 1000, 1000, 1000)).setTo(cv::Scalar(20, 30, 40));
  write_png(f.tmp.path() / "sheet.png", sheet);
  ASSERT_EQ(import_image(f.tmp.path() / "sheet.png"), "sheet");
  const cv::Mat s = stored("sheet");
  EXPECT_EQ(s.size(), engine_size({2099, 3000}));
  EXPECT_EQ(alpha_at(s, 0, 0), 0);
  EXPECT_EQ(alpha_at(s, s.cols / 2, s.rows / 2), 255);
  refresh_registry();
  const Registry full{{"sheet", {f.tmp.path() / "sheet-full.png", DEFAULT_META()}}};
  write_png(f.tmp.path() / "sheet-full.png", remove_background(sheet));
  const cv::Mat direct = load_object("sheet", full).bgra, imported = load_object("sheet").bgra;
  ASSERT_EQ(direct.size(), imported.size());
  EXPECT_EQ(cv::norm(direct, imported, cv::NORM_INF), 0);
}

TEST(ImportImage, FailuresWriteNothing) {
  Folders f;
  write_file(f.tmp.path() / "notes.png", "not a picture");
  std::string huge = png_bytes(solid(2, 2));
  huge[18] = 0x4E, huge[19] = 0x21;  // IHDR width 20001
  write_file(f.tmp.path() / "huge.png", huge);
  EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "notes.png"); }), "That file isn't a picture I can open.");
  EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "missing.jpg"); }), "That file isn't a picture I can open.");
  EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "huge.png"); }),
            "That picture is too large (20001 x 2 pixels); a picture may have at most 20000 pixels on a "
            "side and 16 megapixels.");
  EXPECT_FALSE(fs::exists(USER_OBJ_DIR));
}

TEST(ImportImage, SpecialFilesAreNoPictures) {
  Folders f;
  test::make_fifo(f.tmp.path() / "fifo.png");
  test::link_to_dev_zero(f.tmp.path() / "zero.png");
  for (const char* name : {"fifo.png", "zero.png"})
    EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / name); }), "That file isn't a picture I can open.") << name;
}

// Device names on Windows and names longer than a file name: the picture takes a name that
// every system holds, unique by the usual rule.
TEST(ImportImage, NamesEverySystemCanHold) {
  Folders f;
  refresh_registry();
  // Names of 255 bytes without an extension, which gain ".png".
  const std::string a255(255, 'a'), e127 = [] {
    std::string e;
    for (int i = 0; i < 127; ++i) e += "\xC3\xA9";  // é, two bytes
    return e;
  }();
  const struct {
    std::string file, name;
    bool is_device;  // Windows holds no such file to import from
  } cases[]{
      {"con.png", "con 2", true},
      {"LPT1.jpg", "LPT1 2", true},
      {"nul (1).png", "nul 1", false},  // "nul 1" is no device
      {"Aux.png", "Aux 2", true},
      {"COM\xC2\xB9.png", "COM\xC2\xB9 2", true},  // COM and a superscript one
      {"Console.png", "Console", false},
      {a255, std::string(251, 'a'), false},
      {a255, std::string(249, 'a') + " 2", false},
      {e127, e127.substr(0, 250), false},  // 251 bytes would split a character
  };
  write_png(USER_OBJ_DIR / ("Egg" + std::string(248, 'a') + ".png"), solid(1, 1));
  refresh_registry();
  const cv::Mat picture = solid(3, 3);
  // Windows without long paths enabled (Wine too) cuts long names further, for the whole
  // path to fit: checked below.
  const std::optional<std::size_t> path_limit = platform::path_length_limit();
  for (const auto& [file, name, is_device] : cases) {
#ifdef _WIN32
    if (is_device) continue;
#endif
    if (path_limit && name.size() > 100) continue;
    write_png(f.tmp.path() / utf8_path(file), picture);
    EXPECT_EQ(import_image(f.tmp.path() / utf8_path(file)), name) << file;
    EXPECT_EQ(stored(name).cols, 3) << file;
  }
  if (path_limit) {
    write_png(f.tmp.path() / utf8_path(a255), picture);
    const std::string name = import_image(f.tmp.path() / utf8_path(a255));
    EXPECT_EQ(name, std::string(name.size(), 'a'));
    const std::size_t path_units = (fs::absolute(USER_OBJ_DIR) / utf8_path(name + ".png")).u16string().size();
    EXPECT_EQ(path_units, *path_limit) << "cut no further than needed";
    EXPECT_EQ(stored(name).cols, 3);
    return;
  }
  // A taken name keeps its " (mine)" whole.
  const fs::path egg = f.tmp.path() / ("Egg" + std::string(252, 'a'));
  write_png(egg, picture);
  EXPECT_EQ(import_image(egg), "Egg" + std::string(241, 'a') + " (mine)");
  EXPECT_EQ(import_image(egg), "Egg" + std::string(239, 'a') + " (mine) 2");
}

// A failed write says the system's reason and leaves nothing behind: a full disk, a read-only
// one, a folder where no file can be made, a file-size limit. Windows gives a test none of
// these (its read-only folders take new files), so they run on Linux, the disks as root only.
TEST(ImportImage, FailedWriteGivesTheSystemsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows gives a test no folder where making a file fails";
#else
  Folders f;
  cv::Mat noise(200, 200, CV_8UC4);
  cv::randu(noise, 0, 256);
  noise.col(0).setTo(cv::Scalar::all(255));  // visible
  write_png(f.tmp.path() / "cat.png", noise);
  const std::string failed = "Couldn't save the picture as " + (USER_OBJ_DIR / "cat.png").string() + ": ";
  for (const bool read_only : {false, true}) {
    test::SmallDisk disk(USER_OBJ_DIR, 64 << 10, read_only);
    if (!disk.mounted()) break;
    EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "cat.png"); }),
              failed + (read_only ? "Read-only file system." : "No space left on device."));
    EXPECT_TRUE(fs::is_empty(USER_OBJ_DIR));
  }
  fs::remove(USER_OBJ_DIR);
  fs::create_directory_symlink("/proc", USER_OBJ_DIR);  // a folder where no file can be made
  EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "cat.png"); }), failed + "No such file or directory.");
  fs::remove(USER_OBJ_DIR);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{FSIZE_LIMIT, FSIZE_LIMIT};
    platform::ignore_file_size_signal();
    std::string text;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) text = error_of([&] { import_image(f.tmp.path() / "cat.png"); });
    _exit(text == failed + "File too large." && fs::is_empty(USER_OBJ_DIR) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

// A picture of which nothing can be seen would give a blank tile and floating eyes and mouth.
TEST(ImportImage, FullyTransparentPictureIsRefused) {
  Folders f;
  refresh_registry();
  const std::string text =
      "That picture is fully transparent: there is nothing of it to show. Pick a picture in which the object can be seen.";
  write_png(f.tmp.path() / "clear.png", cv::Mat(4000, 4000, CV_8UC4, cv::Scalar(255, 255, 255, 0)));
  EXPECT_LT(fs::file_size(f.tmp.path() / "clear.png"), 100u << 10);  // a phone's 62 KB
  EXPECT_EQ(error_of([&] { import_image(f.tmp.path() / "clear.png"); }), text);
  EXPECT_FALSE(fs::exists(USER_OBJ_DIR / "clear.png"));
  // One pixel barely seen is a picture.
  cv::Mat faint(30, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  faint.at<cv::Vec4b>(15, 15) = {9, 9, 9, 1};
  write_png(f.tmp.path() / "faint.png", faint);
  EXPECT_EQ(import_image(f.tmp.path() / "faint.png"), "faint");
}

// Names Windows opens no file by: the reason, not "isn't a picture". Elsewhere they are files
// like any other.
TEST(ImportImage, NamesWindowsCannotOpenSayWhy) {
  Folders f;
  refresh_registry();
  const struct {
    std::string file, windows_text;
  } cases[] = {
      {"CON.png", "\"CON.png\" is a name Windows keeps for a device, so it opens no file of that name."},
      {"aux.png", "\"aux.png\" is a name Windows keeps for a device, so it opens no file of that name."},
      {"com1.png", "\"com1.png\" is a name Windows keeps for a device, so it opens no file of that name."},
      {"cat.png.", "Windows finds no file named \"cat.png.\": it drops a dot or a space at the end of a name."},
      {"dog.png ", "Windows finds no file named \"dog.png \": it drops a dot or a space at the end of a name."},
  };
  for (const auto& c : cases) {
    const fs::path p = f.tmp.path() / utf8_path(c.file);
#ifdef _WIN32
    // Refused by its name alone, before any open: opening a device name opens the device,
    // and a name with a dot or space at its end finds another file or none.
    EXPECT_EQ(error_of([&] { import_image(p); }), c.windows_text + " Rename the file, then add it again.") << c.file;
#else
    write_png(p, solid(3, 3));
    EXPECT_EQ(error_of([&] { import_image(p); }), "no error") << c.file;
#endif
  }
#ifdef _WIN32
  EXPECT_EQ(error_of([&] { import_pack(f.tmp.path() / "aux.zdlpack"); }),
            "\"aux.zdlpack\" is a name Windows keeps for a device, so it opens no file of that name. Rename the "
            "file, then add it again.");
#endif
}

TEST(ImportPack, CopiesUnderTheIdAndNamesIt) {
  Folders f;
  refresh_registry();
  const fs::path a = f.tmp.path() / "My download (1).zdlpack";
  write_pack(a, json{{"id", "fruit"}, {"name", "Fruit Friends"}}, {{"Kiwi", solid(2, 2)}});
  EXPECT_EQ(import_pack(a), std::make_pair(std::string("Fruit Friends"), std::string("fruit")));
  EXPECT_EQ(read_file(PACK_DIR / "fruit.zdlpack"), read_file(a));

  const fs::path b = f.tmp.path() / "Summer.zdlpack";
  write_pack(b, json::object(), {});
  EXPECT_EQ(import_pack(b), std::make_pair(std::string("Summer"), std::string("Summer")));

  const fs::path c = f.tmp.path() / "c.zdlpack";
  write_pack(c, json{{"id", ""}}, {});
  EXPECT_EQ(import_pack(c), std::make_pair(std::string(""), std::string("")));
  EXPECT_TRUE(fs::exists(PACK_DIR / ".zdlpack"));

  const fs::path again = f.tmp.path() / "again.zdlpack";  // the same id replaces the first copy
  write_pack(again, json{{"id", "fruit"}}, {{"Fig", solid(2, 2)}});
  EXPECT_EQ(import_pack(again).first, "fruit");
  EXPECT_EQ(read_file(PACK_DIR / "fruit.zdlpack"), read_file(again));
  EXPECT_EQ(std::distance(fs::directory_iterator(PACK_DIR), fs::directory_iterator()), 3);
}

// Pictures whose header passes but that do not decode: the pack is refused, naming the member,
// and nothing is copied. The first is the 491 KB pack of 15 members of 32 MiB.
TEST(ImportPack, PictureThatDoesNotDecodeIsRefusedByName) {
  Folders f;
  refresh_registry();
  const fs::path zeros = f.tmp.path() / "zeros.zdlpack";
  test::write_pack_of_same(zeros, 15, test::png_header_then_zeros(1000, PACK_MAX_MEMBER_BYTES));
  EXPECT_LT(fs::file_size(zeros), 1u << 20);
  EXPECT_EQ(error_of([&] { import_pack(zeros); }), "The pack member \"o0.png\" is a PNG picture that can't be opened.");

  const fs::path cut = f.tmp.path() / "cut.zdlpack";
  write_pack(cut, json::object(), {{"Good", solid(20, 20)}});
  test::Members m{{"pack.json", "{}"}, {"Good.png", png_bytes(solid(20, 20))},
                  {"Cut.png", png_bytes(test::photo(64)).substr(0, 200)}};
  test::write_zip(cut, m);
  EXPECT_EQ(error_of([&] { import_pack(cut); }), "The pack member \"Cut.png\" is a PNG picture that can't be opened.");
  EXPECT_TRUE(fs::is_empty(PACK_DIR));
}

TEST(ImportPack, RejectedPacksAndUnsafeIdsCopyNothing) {
  Folders f;
  refresh_registry();
  write_file(f.tmp.path() / "bad.zdlpack", "not a zip");
  EXPECT_EQ(error_of([&] { import_pack(f.tmp.path() / "bad.zdlpack"); }),
            "That file isn't an object pack (it is not a ZIP archive).");
  for (const std::string id : std::vector<std::string>{"a/b", "a\\b", "../up", "C:", "C:x", "x:stream", ".", "..", std::string("a\0b", 3)}) {
    const fs::path p = f.tmp.path() / "p.zdlpack";
    write_pack(p, json{{"id", id}}, {});
    EXPECT_TRUE(error_of([&] { import_pack(p); }).starts_with("The pack's id ")) << id;
  }
  write_pack(f.tmp.path() / "p.zdlpack", json{{"id", "../up"}}, {});
  EXPECT_EQ(error_of([&] { import_pack(f.tmp.path() / "p.zdlpack"); }),
            "The pack's id \"../up\" can't be used as a file name.");
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(f.tmp.path() / "appdata")) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

TEST(ImportPack, IdsThatNoSystemCanHoldAreRefused) {
  Folders f;
  refresh_registry();
  const auto device = [](const std::string& id) {
    return "The pack's id \"" + id + "\" is a device name on Windows, so it can't be used as a file name.";
  };
  const std::string control = "The pack's id holds a control character, so it can't be used as a file name.";
  const std::vector<std::pair<std::string, std::string>> refused{
      {"CON", device("CON")},
      {"nul.txt", device("nul.txt")},
      {"Com1", device("Com1")},
      {"lpt9  ", device("lpt9  ")},
      {"AUX. .x", device("AUX. .x")},
      {"PRN.", device("PRN.")},
      {"COM\xC2\xB2", device("COM\xC2\xB2")},
      {std::string("a\0b", 3), control},
      {"a\tb", control},
      {"a\nb", control},
      {std::string(248, 'x'), "The pack's id is too long to be used as a file name."},
      {"a?b", "The pack's id \"a?b\" can't be used as a file name."},
      {"<a>", "The pack's id \"<a>\" can't be used as a file name."},
      {"a*b|c", "The pack's id \"a*b|c\" can't be used as a file name."},
      {"say \"hi\"", "The pack's id \"say \"hi\"\" can't be used as a file name."},
  };
  const fs::path p = f.tmp.path() / "p.zdlpack";
  for (const auto& [id, text] : refused) {
    write_pack(p, json{{"id", id}}, {});
    EXPECT_EQ(error_of([&] { import_pack(p); }), text) << id;
  }
  EXPECT_TRUE(fs::is_empty(PACK_DIR));

  for (const std::string& id : std::vector<std::string>{"Console", "COM10", "LPT", "xCON", "CON-x", std::string(247, 'x')}) {
    write_pack(p, json{{"id", id}}, {});
    EXPECT_EQ(import_pack(p).second, id);
    EXPECT_TRUE(fs::exists(PACK_DIR / (id + ".zdlpack"))) << id;
  }
}

// A copy that fails part-way, here at a file size limit, leaves the earlier pack of the same
// id as it was and no part of the new one.
TEST(ImportPack, FailedCopyKeepsTheEarlierPack) {
  Folders f;
  refresh_registry();
  const fs::path small = f.tmp.path() / "small.zdlpack", large = f.tmp.path() / "large.zdlpack";
  write_pack(small, json{{"id", "fruit"}}, {{"Kiwi", solid(2, 2)}});
  cv::Mat noise(300, 300, CV_8UC4);
  cv::randu(noise, 0, 256);
  write_pack(large, json{{"id", "fruit"}}, {{"Kiwi", noise}});
  ASSERT_GT(fs::file_size(large), 4 * FSIZE_LIMIT);
  import_pack(small);

#ifndef _WIN32  // Windows has no per-process file size limit to make the copy fail
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{FSIZE_LIMIT, FSIZE_LIMIT};
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    int code = 1;
    try {
      if (setrlimit(RLIMIT_FSIZE, &limit) == 0) import_pack(large);
    } catch (const fs::filesystem_error&) {
      code = 0;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read_file(PACK_DIR / "fruit.zdlpack") == read_file(small));
  EXPECT_EQ(std::distance(fs::directory_iterator(PACK_DIR), fs::directory_iterator()), 1);
#endif

  // Nor is a pack copied onto itself.
  EXPECT_THROW(import_pack(PACK_DIR / "fruit.zdlpack"), fs::filesystem_error);
  EXPECT_TRUE(read_file(PACK_DIR / "fruit.zdlpack") == read_file(small));

  import_pack(large);  // without the limit the copy takes the earlier one's place
  EXPECT_TRUE(read_file(PACK_DIR / "fruit.zdlpack") == read_file(large));
  EXPECT_EQ(std::distance(fs::directory_iterator(PACK_DIR), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zandolo
