// What ships in the program folder: the starter objects as the registry loads them, their
// metadata, the window icon and the two text files the viewers show.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <unicode/ustring.h>

#include "library/catalog.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "test_support.h"

namespace zandolo {
namespace {

// The registry built from the real program folder, with an empty data folder beside it.
class ProgramFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new test::TempDir;
    configure(test::program_dir(), data_->path() / "Zandolo");
    refresh_registry();
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  static json objects_json() { return json::parse(test::read_file(OBJ_DIR / "objects.json")); }

  static test::TempDir* data_;
};
test::TempDir* ProgramFolderTest::data_ = nullptr;

class StarterTest : public ProgramFolderTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(StarterTest, LoadsAsTransparentPictureWithAntialiasedEdges) {
  const std::string name(GetParam());
  const cv::Mat pic = object_rgba(name);
  ASSERT_EQ(pic.type(), CV_8UC4);
  EXPECT_GE(std::max(pic.rows, pic.cols), 800);

  cv::Mat alpha;
  cv::extractChannel(pic, alpha, 3);
  EXPECT_GT(cv::countNonZero(alpha == 0), 0) << "no transparent background";
  EXPECT_GT(cv::countNonZero(alpha == 255), pic.total() / 4) << "no opaque object";
  // A hard-edged cut-out has almost no partial alpha; a smooth outline has a band of it.
  EXPECT_GT(cv::countNonZero((alpha > 0) & (alpha < 255)), pic.rows + pic.cols);
  for (cv::Point corner : {cv::Point(0, 0), cv::Point(pic.cols - 1, 0), cv::Point(0, pic.rows - 1),
                           cv::Point(pic.cols - 1, pic.rows - 1)})
    EXPECT_EQ(alpha.at<uchar>(corner), 0) << "corner " << corner;

  // Under the 1400 pixel cap, so the engine keeps every pixel.
  const ObjectPicture loaded = load_object(name);
  EXPECT_EQ(loaded.bgra.size(), pic.size());
}

TEST_P(StarterTest, MetadataPutsEyesAndMouthOnTheObject) {
  const std::string name(GetParam());
  const json entry = objects_json().at(name);
  const json meta = object_meta(name);
  const json defaults = DEFAULT_META();
  for (const auto& [key, fallback] : defaults.items()) {
    ASSERT_TRUE(entry.contains(key) && entry[key].is_number()) << key;
    EXPECT_EQ(meta[key], entry[key]) << key;
  }

  const cv::Mat pic = object_rgba(name);
  const double w = pic.cols, h = pic.rows;
  const double cx = meta["center_x"].get<double>() * w;
  const double gap = meta["eye_gap"].get<double>() * w;
  const double ey = meta["eye_y"].get<double>() * h;
  const double my = meta["mouth_y"].get<double>() * h;
  EXPECT_LT(ey, my);
  EXPECT_GT(meta["feature_scale"].get<double>(), 0.0);
  struct Target { const char* what; double x, y; };
  for (const Target& t : {Target{"left eye", cx - gap / 2, ey}, Target{"right eye", cx + gap / 2, ey},
                          Target{"mouth", cx, my}})
    EXPECT_EQ(int(pic.at<cv::Vec4b>(int(t.y), int(t.x))[3]), 255) << t.what << " lands off the object";
}

INSTANTIATE_TEST_SUITE_P(Starters, StarterTest, ::testing::ValuesIn(STARTERS),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ProgramFolderTest, ListsExactlyTheStarters) {
  std::vector<std::string> want(STARTERS.begin(), STARTERS.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_objects(), want);
  const json metas = objects_json();
  for (const auto& [name, entry] : metas.items())
    EXPECT_TRUE(std::find(want.begin(), want.end(), name) != want.end()) << name << " has no picture";
}

std::uint32_t le(const std::string& b, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b.at(at + i));
  return v;
}

// Every entry of the icon decodes to the square it declares: PNG entries through OpenCV, DIB
// entries by their header and size, with real transparency in both.
TEST(ProgramFilesTest, IconHoldsEverySizeFrom16To256) {
  const std::string ico = test::read_file(test::program_dir() / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "not an icon";
  const int count = int(le(ico, 4, 2));
  std::set<int> sizes;
  for (int i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * size_t(i);
    const int size = ico.at(at) == 0 ? 256 : std::uint8_t(ico.at(at));
    SCOPED_TRACE(size);
    EXPECT_EQ(ico.at(at + 1), ico.at(at)) << "not square";
    const std::string data = ico.substr(le(ico, at + 12, 4), le(ico, at + 8, 4));
    ASSERT_EQ(data.size(), le(ico, at + 8, 4)) << "entry runs past the end";
    cv::Mat alpha;
    if (data.compare(0, 4, "\x89PNG") == 0) {
      const cv::Mat png = cv::imdecode(cv::Mat(1, int(data.size()), CV_8U, (void*)data.data()),
                                       cv::IMREAD_UNCHANGED);
      ASSERT_EQ(png.type(), CV_8UC4);
      ASSERT_EQ(png.size(), cv::Size(size, size));
      cv::extractChannel(png, alpha, 3);
    } else {
      ASSERT_EQ(le(data, 0, 4), 40u);
      EXPECT_EQ(int(le(data, 4, 4)), size);
      EXPECT_EQ(int(le(data, 8, 4)), 2 * size) << "height counts colour and mask";
      ASSERT_EQ(le(data, 14, 2), 32u);
      const size_t mask_row = (size_t(size) + 31) / 32 * 4;
      ASSERT_EQ(data.size(), 40 + size_t(size) * size * 4 + mask_row * size);
      cv::Mat bgra(size, size, CV_8UC4, (void*)(data.data() + 40));
      cv::extractChannel(bgra, alpha, 3);
    }
    EXPECT_GT(cv::countNonZero(alpha == 0), 0);
    EXPECT_GT(cv::countNonZero(alpha == 255), 0);
    sizes.insert(size);
  }
  for (int want : {16, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.count(want)) << want;

  const cv::Mat png = cv::imread((test::program_dir() / "icon.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_8UC4);
  EXPECT_EQ(png.size(), cv::Size(256, 256));
}

bool valid_utf8(const std::string& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &err);
  return err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err);
}

// The viewers decode strictly, so a stray byte would show "... is missing." instead.
TEST(ProgramFilesTest, TextFilesAreUtf8AndTheNoticesNameEveryPart) {
  const std::string eula = test::read_file(test::program_dir() / "EULA.txt");
  const std::string notices = test::read_file(test::program_dir() / "THIRD_PARTY_NOTICES.txt");
  EXPECT_TRUE(valid_utf8(eula));
  EXPECT_TRUE(valid_utf8(notices));
  EXPECT_NE(eula.find("Zandolo"), std::string::npos);
  for (const char* part : {"OpenCV", "Apache License 2.0", "Tcl and Tk", "nlohmann-json", "MIT License",
                           "libcurl", "curl licence", "libzip", "BSD 3-Clause", "ICU", "Unicode",
                           "MediaPipe", "Twemoji", "CC BY 4.0", "Nugget"})
    EXPECT_NE(notices.find(part), std::string::npos) << part;
#ifdef _WIN32
  // What the Windows build links besides: the runtime of its compiler, and Windows' own TLS.
  for (const char* part : {"mingw-w64", "winpthreads", "Zope Public License 2.1", "GCC Runtime Library Exception",
                           "Schannel"})
    EXPECT_NE(notices.find(part), std::string::npos) << part;
  // ... and only what it holds: Debian's OpenCV and libcurl bring these to Linux alone.
  for (const char* part : {"OpenSSL", "libtiff", "OpenJPEG", "On Linux"})
    EXPECT_EQ(notices.find(part), std::string::npos) << part;
#else
  for (const char* part : {"OpenSSL", "libtiff", "OpenJPEG"}) EXPECT_NE(notices.find(part), std::string::npos) << part;
  for (const char* part : {"mingw-w64", "Zope Public License"}) EXPECT_EQ(notices.find(part), std::string::npos) << part;
#endif
  // The markers that choose a build's lines are gone.
  for (const char* marker : {"\n@linux\n", "\n@windows\n", "\n@end\n"})
    EXPECT_EQ(notices.find(marker), std::string::npos) << marker;
}

}  // namespace
}  // namespace zandolo
