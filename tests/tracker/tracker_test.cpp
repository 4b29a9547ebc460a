// The Tracker on real photos with the real model bundle.
#include "tracker/tracker.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.h"
#include "zip_support.h"

namespace zandolo {
namespace {

using namespace std::chrono_literals;

// A camera frame at 30 frames a second.
constexpr std::chrono::microseconds FRAME_PERIOD{33'333};

fs::path model_path() { return test::program_dir() / "models" / "face_landmarker.task"; }

cv::Mat photo(const std::string& name) {
  cv::Mat m = cv::imread((test::data_dir() / name).string(), cv::IMREAD_COLOR);
  if (m.empty()) throw std::runtime_error("missing test photo " + name);
  return m;
}

// Points read off astronaut.png by eye (photo pixels).
struct Mark {
  int index;
  cv::Point2d at;
};
const std::array<Mark, 7> MARKS{{{1, {223, 129}},     // nose tip
                                 {33, {194, 100}},    // outer corner of the eye on the left
                                 {263, {256, 103}},   // outer corner of the eye on the right
                                 {13, {223, 143}},    // upper inner lip
                                 {14, {223, 149}},    // lower inner lip
                                 {234, {179, 111}},   // cheek edge on the left
                                 {454, {271, 116}}}};  // cheek edge on the right
constexpr double TOLERANCE = 4.0;  // photo pixels

// The face at webcam size: the astronaut's head, 3 times larger, in a 1280 x 720 frame. The
// returned matrix maps photo pixels to frame pixels.
cv::Mat webcam_frame(cv::Matx23d& photo_to_frame, cv::Point2d offset = {340, 0}) {
  const cv::Mat src = photo("astronaut.png");
  photo_to_frame = cv::Matx23d(3, 0, offset.x - 3 * 130, 0, 3, offset.y - 3 * 20);
  cv::Mat frame;
  cv::warpAffine(src, frame, photo_to_frame, cv::Size(1280, 720), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(200, 200, 200));
  return frame;
}

cv::Point2d map(const cv::Matx23d& m, cv::Point2d p) {
  return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

cv::Point2d point(const cv::Mat& lm, int i) { return {lm.at<float>(i, 0), lm.at<float>(i, 1)}; }

// A few frames of the same picture, so that the region comes from tracked landmarks.
std::optional<cv::Mat> settle(Tracker& t, const cv::Mat& frame) {
  std::optional<cv::Mat> lm;
  for (int i = 0; i < 3; ++i) lm = t.detect(frame);
  return lm;
}

TEST(Tracker, FindsTheFaceOnThePhoto) {
  const cv::Mat img = photo("astronaut.png");
  const cv::Mat before = img.clone();
  Tracker t(model_path());
  const auto lm = settle(t, img);
  ASSERT_TRUE(lm);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0) << "the frame was changed";
  EXPECT_EQ(lm->type(), CV_32F);
  EXPECT_EQ(lm->cols, 2);
  EXPECT_GE(lm->rows, 468);
  for (const Mark& m : MARKS)
    EXPECT_LT(cv::norm(point(*lm, m.index) - m.at), TOLERANCE) << "landmark " << m.index;

  cv::Mat look = img.clone();
  for (int i = 0; i < lm->rows; ++i)
    cv::circle(look, cv::Point(cvRound(point(*lm, i).x), cvRound(point(*lm, i).y)), 1,
               cv::Scalar(0, 255, 0), cv::FILLED);
  for (const Mark& m : MARKS) cv::circle(look, m.at, 4, cv::Scalar(0, 0, 255), 1);
  cv::imwrite((test::out_dir() / "tracker_landmarks.png").string(), look);
}

TEST(Tracker, FindsNoFaceWhereThereIsNone) {
  Tracker t(model_path());
  for (const char* name : {"coffee.png", "rocket.jpg", "chelsea.png"})
    EXPECT_FALSE(t.detect(photo(name))) << name;
  EXPECT_FALSE(t.detect(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0))));
  EXPECT_FALSE(t.detect(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(90))));
  EXPECT_THROW(t.detect(cv::Mat()), std::runtime_error);
  EXPECT_THROW(t.detect(cv::Mat(20, 20, CV_8UC1)), std::runtime_error);
}

// A change of the webcam frame and where it sends a photo point; mirroring also swaps the
// face's sides.
struct FrameCase {
  const char* name;
  cv::Matx23d move;   // frame pixels to frame pixels
  double brightness;  // factor on every pixel
  bool mirrored;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

cv::Matx23d rotation_about_face(double degrees, double scale) {
  return cv::getRotationMatrix2D(cv::Point2f(340 + 3 * 95, 3 * 100), degrees, scale);
}

class TrackerFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(TrackerFrames, LandmarksMoveWithTheFace) {
  const FrameCase& c = GetParam();
  cv::Matx23d to_frame;
  cv::Mat frame = webcam_frame(to_frame);
  cv::warpAffine(frame, frame, c.move, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(200, 200, 200));
  if (c.mirrored) cv::flip(frame, frame, 1);
  frame.convertTo(frame, CV_8UC3, c.brightness);

  Tracker t(model_path());
  const auto lm = settle(t, frame);
  ASSERT_TRUE(lm);
  for (const Mark& m : MARKS) {
    cv::Point2d want = map(c.move, map(to_frame, m.at));
    int index = m.index;
    if (c.mirrored) {
      want.x = frame.cols - 1 - want.x;
      const std::array<std::pair<int, int>, 2> sides{{{33, 263}, {234, 454}}};
      for (auto [a, b] : sides) index = index == a ? b : index == b ? a : index;
    }
    // Three frame pixels are one photo pixel.
    EXPECT_LT(cv::norm(point(*lm, index) - want) / 3, TOLERANCE) << "landmark " << m.index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Webcam, TrackerFrames,
    testing::Values(FrameCase{"AsIs", cv::Matx23d(1, 0, 0, 0, 1, 0), 1.0, false},
                    FrameCase{"Shifted", cv::Matx23d(1, 0, -150, 0, 1, 40), 1.0, false},
                    FrameCase{"Rotated", rotation_about_face(20, 1.0), 1.0, false},
                    FrameCase{"Smaller", rotation_about_face(0, 0.7), 1.0, false},
                    FrameCase{"Mirrored", cv::Matx23d(1, 0, 0, 0, 1, 0), 1.0, true},
                    FrameCase{"Darker", cv::Matx23d(1, 0, 0, 0, 1, 0), 0.45, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, TracksAMovingFaceWithoutDetectingAgain) {
  std::chrono::steady_clock::time_point now{5000s};
  Tracker t(model_path(), [&now] { return now; });
  const cv::Point2d nose = MARKS[0].at;
  for (int k = 0; k < 30; ++k) {
    cv::Matx23d to_frame;
    const cv::Mat frame = webcam_frame(to_frame, {200 + 12.0 * k, 20 - 1.0 * k});
    now += FRAME_PERIOD;
    const auto lm = t.detect(frame);
    ASSERT_TRUE(lm) << "frame " << k;
    EXPECT_LT(cv::norm(point(*lm, 1) - map(to_frame, nose)) / 3, TOLERANCE) << "frame " << k;
  }
  EXPECT_EQ(t.detector_runs(), 1);

  // Losing the face brings the detector back, from the frame after the loss.
  now += FRAME_PERIOD;
  EXPECT_FALSE(t.detect(cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0))));
  cv::Matx23d to_frame;
  now += FRAME_PERIOD;
  EXPECT_TRUE(t.detect(webcam_frame(to_frame)));
  EXPECT_EQ(t.detector_runs(), 2);
}

TEST(Tracker, TimestampsFollowTheClockAndStrictlyIncrease) {
  const std::chrono::steady_clock::time_point start{1000s};
  std::chrono::steady_clock::time_point now = start;
  Tracker t(model_path(), [&now] { return now; });
  EXPECT_EQ(t.last_timestamp(), -1ms);
  const cv::Mat blank(360, 640, CV_8UC3, cv::Scalar::all(0));
  cv::Matx23d unused;
  const cv::Mat face = webcam_frame(unused);
  struct Step { std::chrono::microseconds since; const cv::Mat* frame; std::chrono::milliseconds ts; };
  for (const Step& s : {Step{0us, &blank, 0ms}, Step{41'500us, &blank, 41ms}, Step{41'500us, &face, 42ms},
                        Step{30'500us, &blank, 43ms}, Step{57'500us, &face, 57ms},
                        Step{57'600us, &blank, 58ms}}) {
    now = start + s.since;
    t.detect(*s.frame);
    EXPECT_EQ(t.last_timestamp(), s.ts) << s.since.count() << " us";
  }
}

TEST(Tracker, LandmarksAreInFullFramePixelsWhateverTheReduction) {
  // The same picture at 640 and at 1280 wide: the larger frame is reduced to 640 for the
  // networks, and its landmarks come back at twice the coordinates.
  cv::Matx23d to_frame;
  const cv::Mat big = webcam_frame(to_frame);
  cv::Mat small;
  cv::resize(big, small, cv::Size(640, 360), 0, 0, cv::INTER_LINEAR);
  Tracker a(model_path()), b(model_path());
  const auto lm_big = a.detect(big), lm_small = b.detect(small);
  ASSERT_TRUE(lm_big && lm_small);
  EXPECT_LT(cv::norm(*lm_big, *lm_small * 2, cv::NORM_INF), 1e-3);
}

struct DamagedCase {
  const char* name;
  std::string bytes;  // empty: no file at all
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class TrackerDamagedModel : public testing::TestWithParam<DamagedCase> {};

TEST_P(TrackerDamagedModel, FailsWithAClearText) {
  test::TempDir dir;
  const fs::path model = dir.path() / "face_landmarker.task";
  if (!GetParam().bytes.empty()) test::write_file(model, GetParam().bytes);
  try {
    Tracker t(model);
    FAIL() << "a damaged model was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("face_landmarker.task"), std::string::npos) << e.what();
  }
}

std::string truncated_bundle() {
  std::string b = test::read_file(model_path());
  return b.substr(0, b.size() / 2);
}

std::string bundle_with_damaged_network() {
  // Flip bytes in the middle of the archive: the ZIP's checksums or the networks break.
  std::string b = test::read_file(model_path());
  for (size_t i = b.size() / 3; i < b.size() / 3 + 2000; ++i) b[i] = static_cast<char>(~b[i]);
  return b;
}

// A sound ZIP archive holding the given networks under the bundle's member names.
std::string bundle(const std::string& detector, const std::string& landmarks) {
  test::TempDir dir;
  const fs::path p = dir.path() / "b.task";
  zip_t* z = test::open_zip(p, ZIP_CREATE | ZIP_TRUNCATE);
  for (auto [name, bytes] : {std::pair{"face_detector.tflite", &detector},
                             std::pair{"face_landmarks_detector.tflite", &landmarks}}) {
    zip_source_t* src = zip_source_buffer(z, bytes->data(), bytes->size(), 0);
    zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  return test::read_file(p);
}

// The two networks of the real bundle, read through a second archive reader of our own.
std::pair<std::string, std::string> networks() {
  zip_t* z = test::open_zip(model_path(), ZIP_RDONLY);
  auto member = [z](const char* name) {
    zip_stat_t st;
    zip_stat(z, name, 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen(z, name, 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    return bytes;
  };
  auto both = std::pair{member("face_detector.tflite"), member("face_landmarks_detector.tflite")};
  zip_close(z);
  return both;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrackerDamagedModel,
    testing::Values(DamagedCase{"Missing", ""}, DamagedCase{"NotAZip", std::string(5000, 'z')},
                    DamagedCase{"Truncated", truncated_bundle()},
                    DamagedCase{"Corrupted", bundle_with_damaged_network()},
                    DamagedCase{"GarbageNetwork",
                                bundle(std::string(4000, 'g'), networks().second)},
                    DamagedCase{"NetworksSwapped", bundle(networks().second, networks().first)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandolo
