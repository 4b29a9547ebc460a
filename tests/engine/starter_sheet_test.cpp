// A contact sheet of the eight starter objects with a real face rendered on each, to judge
// their metadata by eye: looks/starter_sheet.png in the build folder. The face is the
// astronaut photo at webcam size, found by the real tracker and put on each object by the
// real engine with the default settings, after a Recenter as a user would press it. On each
// starter, the eyes and mouth must lie where its metadata and the placement put them.
#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/affine.h"
#include "engine/engine.h"
#include "engine/landmarks.h"
#include "engine/placement.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "tracker/tracker.h"
#include "test_support.h"

namespace zandolo {
namespace {

constexpr int TILE = 450;
constexpr int COLUMNS = 4;
const cv::Scalar PAPER(255, 255, 255);  // the background the tiles are composed over

// The astronaut's head three times larger in a 1280 x 720 frame, about a webcam's view.
cv::Mat webcam_frame() {
  const cv::Mat photo = cv::imread((test::data_dir() / "astronaut.png").string(), cv::IMREAD_COLOR);
  if (photo.empty()) throw std::runtime_error("missing test photo astronaut.png");
  cv::Mat frame;
  cv::warpAffine(photo, frame, cv::Matx23d(3, 0, 340 - 3 * 130, 0, 3, -3 * 20), cv::Size(1280, 720),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(200, 200, 200));
  return frame;
}

// The composed output cropped to the object, fitted into a square tile and named under it.
cv::Mat tile(const std::string& name, const LayerPair& layers) {
  const cv::Mat shown = Engine::finish(layers.rgb, layers.al, "White");
  cv::Mat drawn;
  cv::findNonZero(layers.al > 0, drawn);
  const int pad = 16;
  const cv::Rect box = (cv::boundingRect(drawn) + cv::Size(2 * pad, 2 * pad) - cv::Point(pad, pad)) &
                       cv::Rect(0, 0, shown.cols, shown.rows);
  const int room = TILE - 60;
  const double f = double(room) / std::max(box.width, box.height);
  cv::Mat small;
  cv::resize(shown(box), small, cv::Size(), f, f, cv::INTER_AREA);
  cv::Mat out(TILE, TILE, CV_8UC3, PAPER);
  small.copyTo(out(cv::Rect((TILE - small.cols) / 2, (room - small.rows) / 2 + 10, small.cols, small.rows)));
  int base = 0;
  const cv::Size text = cv::getTextSize(name, cv::FONT_HERSHEY_SIMPLEX, 1.0, 2, &base);
  cv::putText(out, name, {(TILE - text.width) / 2, TILE - 18}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
              cv::Scalar(60, 60, 60), 2, cv::LINE_AA);
  return out;
}

// Renders the face on `name` recentred, without brows, tint and feather, so that the middle of
// each feature is the camera picture itself, and checks that each feature's middle shows the
// camera frame as its placement moves it: the two eyes on the metadata's eye targets left and
// right of the centre column, the mouth on the mouth target. A window of a few output pixels
// around each target, so an eye a few pixels off its target already fails.
void expect_features_on_their_targets(const std::string& name, const cv::Mat& frame, const cv::Mat& lm) {
  Engine engine;
  Params p;
  p.object = name;
  p.brows = false;
  p.tint = 0;
  p.feather = 0;
  engine.render(frame, lm, p);
  engine.recenter();
  const cv::Mat out = Engine::finish(engine.render(frame, lm, p), "White");
  const json meta = object_meta(name);
  const cv::Size obj = load_object(name).bgra.size();
  const Pose st = *engine.state();
  const Placement pl = place_object(st, *engine.neutral(), out.size(), obj, frame.size(),
                                    meta["center_x"].get<double>(), p);
  const double gap = meta["eye_gap"].get<double>() * obj.width;
  const double s = gap * pl.base / st.d * meta["feature_scale"].get<double>();
  const double ey = meta["eye_y"].get<double>() * obj.height, my = meta["mouth_y"].get<double>() * obj.height;
  cv::Point2f left = mean_of(lm, EYE_R), right = mean_of(lm, EYE_L);
  if (left.x > right.x) std::swap(left, right);
  struct Target {
    const char* what;
    cv::Point2f c;  // the feature's landmark mean in the frame
    double ux, uy;  // its target on the object picture
  };
  const Target targets[] = {{"left eye", left, pl.ocx - gap / 2, ey},
                            {"right eye", right, pl.ocx + gap / 2, ey},
                            {"mouth", mean_of(lm, MOUTH), pl.ocx, my}};
  for (const Target& t : targets) {
    const cv::Mat P = apply(pl.Mo, (cv::Mat_<float>(1, 2) << t.ux, t.uy));
    const float px = P.at<float>(0, 0), py = P.at<float>(0, 1);
    const cv::Mat Mq = affine(px, py, pl.ang - st.roll, s * pl.sx, s * pl.sy, t.c.x, t.c.y);
    cv::Mat want;
    cv::warpAffine(frame, want, Mq, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    const cv::Rect win(cvRound(px) - 4, cvRound(py) - 4, 9, 9);
    ASSERT_EQ(win & cv::Rect({}, out.size()), win) << name << " " << t.what;
    cv::Mat diff;
    cv::absdiff(out(win), want(win), diff);
    // Only the warp's sampling origin differs (the patch's corner against the frame's).
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3) << name << " " << t.what;
    EXPECT_LE(cv::norm(diff, cv::NORM_L1) / diff.total() / 3, 1.5) << name << " " << t.what;
  }
}

TEST(StarterSheet, ShowsAFaceOnEveryStarter) {
  test::TempDir data;
  configure(test::program_dir(), data.path() / "Zandolo");
  refresh_registry();
  const std::vector<std::string> names = list_objects();
  ASSERT_FALSE(names.empty());

  const cv::Mat frame = webcam_frame();
  Tracker tracker(test::program_dir() / "models" / "face_landmarker.task");
  std::optional<cv::Mat> lm;
  for (int i = 0; i < 3 && !(lm = tracker.detect(frame)); ++i) {}
  ASSERT_TRUE(lm) << "no face found on the astronaut";

  const int rows = (int(names.size()) + COLUMNS - 1) / COLUMNS;
  cv::Mat sheet(rows * TILE, COLUMNS * TILE, CV_8UC3, PAPER);
  for (size_t i = 0; i < names.size(); ++i) {
    Engine engine;
    Params p;
    p.object = names[i];
    engine.render(frame, lm, p);
    engine.recenter();
    const LayerPair layers = engine.render(frame, lm, p);
    tile(names[i], layers).copyTo(sheet(cv::Rect(int(i % COLUMNS) * TILE, int(i / COLUMNS) * TILE, TILE, TILE)));
    expect_features_on_their_targets(names[i], frame, *lm);
  }
  const fs::path out = test::out_dir() / "starter_sheet.png";
  ASSERT_TRUE(cv::imwrite(out.string(), sheet));
  std::cout << "contact sheet: " << out.string() << "\n";
}

}  // namespace
}  // namespace zandolo
