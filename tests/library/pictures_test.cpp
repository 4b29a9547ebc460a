#include "library/pictures.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "library/picture_decode.h"
#include "library_test_support.h"

namespace zandolo {
namespace {

using test::png_bytes;
using test::solid;

RegistryEntry bytes_entry(const std::string& bytes) {
  return {test::packed(bytes), DEFAULT_META()};
}

cv::Mat rgba_of(const cv::Mat& stored) {
  return object_rgba("X", Registry{{"X", bytes_entry(png_bytes(stored))}});
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(ObjectRgba, ChannelsBecomeBgra) {
  cv::Mat gray(2, 3, CV_8UC1, cv::Scalar(77));
  EXPECT_TRUE(same(rgba_of(gray), solid(3, 2, {77, 77, 77, 255})));
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(same(rgba_of(bgr), solid(3, 2, {1, 2, 3, 255})));
  cv::Mat bgra = solid(3, 2, {1, 2, 3, 40});
  bgra.at<cv::Vec4b>(1, 2) = {9, 8, 7, 0};
  EXPECT_TRUE(same(rgba_of(bgra), bgra));
  cv::Mat deep(2, 3, CV_16UC4, cv::Scalar(257 * 10, 257 * 20, 65535, 257 * 128));
  EXPECT_TRUE(same(rgba_of(deep), solid(3, 2, {10, 20, 255, 128})));
}

TEST(ObjectRgba, FileAndPackBytesGiveTheSamePicture) {
  test::TempDir t;
  cv::Mat picture = solid(4, 3, {5, 6, 7, 200});
  picture.at<cv::Vec4b>(0, 0) = {250, 0, 0, 255};
  const fs::path file = t.path() / "Ünïcode.png";
  test::write_png(file, picture);
  Registry reg{{"File", {file, DEFAULT_META()}}, {"Pack", bytes_entry(png_bytes(picture))}};
  EXPECT_TRUE(same(object_rgba("File", reg), object_rgba("Pack", reg)));
  EXPECT_TRUE(same(object_rgba("File", reg), picture));
}

TEST(ObjectRgba, Failures) {
  std::string too_wide = png_bytes(solid(2, 2));
  too_wide[16] = 0, too_wide[17] = 0, too_wide[18] = 0x75, too_wide[19] = 0x31;  // IHDR width 30001
  std::string too_many = png_bytes(solid(2, 2));
  too_many[18] = 0x27, too_many[19] = 0x11, too_many[22] = 0x27, too_many[23] = 0x11;  // 10001 x 10001
  Registry reg{{"Missing", {fs::path("/no/such/file.png"), DEFAULT_META()}},
               {"Text", bytes_entry("not a picture")},
               {"Cut", bytes_entry(png_bytes(solid(50, 50)).substr(0, 60))},
               {"Wide", bytes_entry(too_wide)},
               {"Many", bytes_entry(too_many)}};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Nope", "Unknown object Nope"},
      {"Missing", "Can't open object Missing"},
      {"Text", "Can't open object Text"},
      {"Cut", "Can't open object Cut"},
      {"Wide", "Can't open object Wide: it is 30001 x 2 pixels, too large to show."},
      {"Many", "Can't open object Many: it is 10001 x 10001 pixels, too large to show."},
  };
  for (const auto& [name, text] : cases) {
    try {
      object_rgba(name, reg);
      ADD_FAILURE() << name << " opened";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

TEST(HeaderSize, ReadsEveryImportFormat) {
  const cv::Mat picture(37, 53, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const char* ext : {".png", ".jpg", ".webp", ".bmp"}) {
    std::vector<uchar> buf;
    ASSERT_TRUE(cv::imencode(ext, picture, buf));
    const std::string bytes(buf.begin(), buf.end());
    EXPECT_EQ(header_size(bytes), cv::Size(53, 37)) << ext;
    EXPECT_EQ(header_size(bytes.substr(0, 12)), cv::Size()) << ext;  // damaged: not decoded
  }
  std::vector<uchar> lossless;
  ASSERT_TRUE(cv::imencode(".webp", picture, lossless, {cv::IMWRITE_WEBP_QUALITY, 101}));
  EXPECT_EQ(header_size(std::string(lossless.begin(), lossless.end())), cv::Size(53, 37));
  EXPECT_EQ(header_size("GIF89a..."), std::nullopt);
}

// Bytes libjpeg reads past between segments, put before the frame header of a real JPEG: the
// header check must find the frame OpenCV decodes, or refuse exactly what OpenCV refuses.
TEST(HeaderSize, FindsTheJpegFrameWhereLibjpegFindsIt) {
  cv::Mat picture(37, 53, CV_8UC3, cv::Scalar(40, 90, 200));
  picture(cv::Rect(10, 5, 20, 20)).setTo(cv::Scalar(250, 10, 10));
  std::vector<uchar> buf;
  ASSERT_TRUE(cv::imencode(".jpg", picture, buf));
  const std::string jpeg(buf.begin(), buf.end());
  const std::size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  const auto before_frame = [&](const std::string& extra) {
    return jpeg.substr(0, frame) + extra + jpeg.substr(frame);
  };
  const std::string fake_frame("\xFF\xC0\x00\x11\x08\x75\x31\x75\x31", 9);  // 30001 x 30001
  const struct {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"stray bytes", before_frame(std::string("\x00\x12\x34", 3)), true},
      {"fill bytes", before_frame("\xFF\xFF\xFF"), true},
      {"stray then fill bytes", before_frame("abc\xFF\xFF"), true},
      {"stuffed zero", before_frame(std::string("\xFF\x00", 2)), true},
      {"a frame header inside a comment", before_frame(std::string("\xFF\xFE\x00\x0B", 4) + fake_frame), true},
      {"a segment length under 2", before_frame(std::string("\xFF\xE5\x00\x00", 4)), true},
      {"a second start of image", before_frame("\xFF\xD8"), false},
      {"an unknown marker", before_frame(std::string("\xFF\x02\x00\x04\x00\x00", 6)), false},
      {"scan data before the frame", before_frame(std::string("\xFF\xDA\x00\x02", 4)), false},
      {"cut before the frame's size", jpeg.substr(0, frame + 6), false},
  };
  for (const auto& c : cases) {
    const cv::Mat opencv = cv::imdecode(std::vector<uchar>(c.bytes.begin(), c.bytes.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(!opencv.empty(), c.decodes) << c.name;
    EXPECT_EQ(header_size(c.bytes), c.decodes ? cv::Size(53, 37) : cv::Size()) << c.name;
    const cv::Mat ours = decode_picture(c.bytes);
    EXPECT_TRUE(c.decodes ? same(ours, opencv) : ours.empty()) << c.name;
  }

  // A frame over the limits behind stray bytes is refused before decoding.
  std::string huge = before_frame("xyz\xFF");
  huge[frame + 4 + 5] = 0x75, huge[frame + 4 + 6] = 0x31;  // height 30001
  EXPECT_EQ(header_size(huge), cv::Size(53, 30001));
  EXPECT_THROW(decode_picture(huge), PictureTooLarge);
}

// Pictures at the size limits decode; one pixel more is refused before decoding. Made here:
// PNGs of one colour are a few kilobytes whatever their size.
TEST(DecodePicture, SizeLimitsAtTheirEdges) {
  const struct {
    cv::Size size;
    bool accepted;
  } cases[] = {
      {{4000, 4000}, true},   // 16 megapixels
      {{4001, 4000}, false},
      {{20000, 800}, true},   // the longest side, and 16 megapixels
      {{800, 20000}, true},
      {{20001, 1}, false},
      {{1, 20001}, false},
  };
  for (const auto& c : cases) {
    const std::string png = png_bytes(cv::Mat(c.size, CV_8UC4, cv::Scalar(0, 0, 0, 0)));
    if (c.accepted) {
      const cv::Mat picture = decode_picture(png);
      EXPECT_EQ(picture.size(), c.size);
      EXPECT_EQ(picture.type(), CV_8UC4);
    } else {
      EXPECT_THROW(decode_picture(png), PictureTooLarge) << c.size;
    }
  }
}

// OpenCV reads more formats than the four whose size is checked first; those are no pictures
// here, since their size could not be checked before decoding. The Windows build's OpenCV
// carries fewer of them.
TEST(DecodePicture, OnlyFormatsWhoseSizeIsChecked) {
  const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  int tried = 0;
  for (const char* ext : {".tiff", ".ppm", ".jp2", ".ras"}) {
    if (!cv::haveImageWriter(ext)) continue;
    ++tried;
    std::vector<uchar> buf;
    ASSERT_TRUE(cv::imencode(ext, picture, buf)) << ext;
    ASSERT_FALSE(cv::imdecode(buf, cv::IMREAD_UNCHANGED).empty()) << ext;
    EXPECT_TRUE(decode_picture(std::string(buf.begin(), buf.end())).empty()) << ext;
  }
  EXPECT_GT(tried, 0);
}

// A WebP whose header libwebp refuses (a lossless header of a later version) but that holds
// another format's mark further in, where OpenCV's next decoders look: it is no picture, and
// no other decoder sees it.
TEST(DecodePicture, WebpThatLibwebpRefusesReachesNoOtherDecoder) {
  std::vector<uchar> buf;
  const cv::Mat picture(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imencode(".webp", picture, buf, {cv::IMWRITE_WEBP_QUALITY, 101}));  // lossless
  std::string webp(buf.begin(), buf.end());
  ASSERT_EQ(webp.substr(12, 4), "VP8L");
  ASSERT_EQ(decode_picture(webp).size(), picture.size());
  ASSERT_LT(webp.size(), 128u);
  webp.resize(128, '\0');
  webp[24] = static_cast<char>(webp[24] | 0x20);  // version bits of the lossless header
  webp += "DICM\xB0\xC6t";  // DICOM's mark, then a cut-off element
  EXPECT_EQ(header_size(webp), cv::Size(40, 40));
  EXPECT_TRUE(decode_picture(webp).empty());
}

struct SizeCase { int w, h, want_w, want_h; };

TEST(LoadObject, CapsTheLongestSideAt1400) {
  const std::vector<SizeCase> cases{{1400, 10, 1400, 10}, {1401, 1000, 1400, 999}, {2800, 1400, 1400, 700},
                                    {4000, 3000, 1400, 1050}, {3000, 4000, 1050, 1400}, {2099, 1000, 1399, 666}};
  for (const auto& c : cases) {
    const ObjectPicture o = load_object("X", Registry{{"X", bytes_entry(png_bytes(solid(c.w, c.h)))}});
    EXPECT_EQ(o.bgra.size(), cv::Size(c.want_w, c.want_h)) << c.w << " x " << c.h;
    EXPECT_EQ(o.bgra.type(), CV_8UC4);
  }
}

TEST(LoadObject, SideThatWouldBeZeroFailsClearly) {
  try {
    load_object("Line", Registry{{"Line", bytes_entry(png_bytes(solid(2000, 1)))}});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can't show object Line: its picture (2000 x 1 pixels) is too thin to scale down.");
  }
}

TEST(LoadObject, AlphaWeightedMean) {
  const auto mean_of = [](const cv::Mat& m) {
    return load_object("X", Registry{{"X", bytes_entry(png_bytes(m))}}).mean;
  };
  EXPECT_EQ(mean_of(solid(4, 4, {10, 20, 30, 0})), cv::Vec3f(0, 0, 0));

  cv::Mat halves = solid(2, 1, {100, 0, 50, 255});
  halves.at<cv::Vec4b>(0, 1) = {200, 10, 0, 255};
  const cv::Vec3f plain = mean_of(halves);
  EXPECT_NEAR(plain[0], 150, 1e-4);
  EXPECT_NEAR(plain[1], 5, 1e-4);
  EXPECT_NEAR(plain[2], 25, 1e-4);

  cv::Mat one = solid(3, 3, {0, 0, 0, 0});
  one.at<cv::Vec4b>(1, 1) = {255, 100, 0, 128};  // weights sum to 128/255 < 1: not divided
  const cv::Vec3f small = mean_of(one);
  EXPECT_NEAR(small[0], 128, 1e-3);
  EXPECT_NEAR(small[1], 100 * 128 / 255.0, 1e-3);
  EXPECT_NEAR(small[2], 0, 1e-6);

  cv::Mat mixed = solid(2, 1, {0, 0, 0, 255});
  mixed.at<cv::Vec4b>(0, 1) = {200, 0, 0, 51};  // weights 1 and 0.2
  EXPECT_NEAR(mean_of(mixed)[0], 200 * 0.2 / 1.2, 1e-3);
}

TEST(LoadObject, UnknownNameFallsBackToFirstListed) {
  Registry reg{{"b", bytes_entry(png_bytes(solid(2, 2)))}, {"A", bytes_entry(png_bytes(solid(3, 3)))}};
  EXPECT_EQ(load_object("zzz", reg).bgra.cols, 3);
  EXPECT_EQ(load_object("b", reg).bgra.cols, 2);
  Registry broken{{"A", bytes_entry("junk")}, {"b", bytes_entry(png_bytes(solid(2, 2)))}};
  EXPECT_THROW(load_object("zzz", broken), std::runtime_error);  // no second fallback
  try {
    load_object("Potato", Registry{});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No objects available.");
  }
}

// A picture file stored larger than the engine uses (imported before imports were reduced) is
// reduced once and kept; later loads read the kept copy, until the file changes.
TEST(ObjectRgba, LargePictureFileIsReducedOnceAndKept) {
  test::Folders f;
  const fs::path file = USER_OBJ_DIR / "Big.png";
  cv::Mat big = solid(4000, 3000, {200, 100, 50, 255});
  big(cv::Rect(0, 0, 2000, 3000)).setTo(cv::Scalar(10, 20, 30, 128));
  test::write_png(file, big);
  const Registry reg{{"Big", {file, DEFAULT_META()}}, {"Packed", bytes_entry(png_bytes(big))}};

  const cv::Mat first = object_rgba("Big", reg);
  EXPECT_EQ(first.size(), cv::Size(1400, 1050));
  EXPECT_TRUE(same(load_object("Big", reg).bgra, load_object("Packed", reg).bgra));
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(DATA / "cache" / "pictures")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);

  // The kept copy is what is read: marked, it comes back marked.
  cv::Mat marked = first.clone();
  marked.at<cv::Vec4b>(0, 0) = {1, 2, 3, 4};
  test::write_png(copies[0], marked);
  EXPECT_TRUE(same(object_rgba("Big", reg), marked));

  // A changed file is read anew, and its copy replaces the old one.
  test::write_png(file, solid(2800, 1400, {9, 9, 9, 255}));
  EXPECT_TRUE(same(object_rgba("Big", reg), solid(1400, 700, {9, 9, 9, 255})));
  EXPECT_EQ(std::distance(fs::directory_iterator(DATA / "cache" / "pictures"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(copies[0]));
}

TEST(LoadObject, ReadsThePublishedRegistry) {
  test::Folders f;
  test::write_png(OBJ_DIR / "Egg.png", solid(5, 4));
  refresh_registry();
  EXPECT_EQ(load_object("anything").bgra.size(), cv::Size(5, 4));
  EXPECT_EQ(object_rgba("Egg").size(), cv::Size(5, 4));
}

}  // namespace
}  // namespace zandolo
