// A contact sheet of the eight starter objects with a real face rendered on each, to judge
// their metadata by eye: looks/starter_sheet.png in the build folder. The face is the
// astronaut photo at webcam size, found by the real tracker and put on each object by the
// real engine with the default settings, after a Recenter as a user would press it.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine.h"
#include "tracker/tracker.h"
#include "library/registry.h"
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
  }
  const fs::path out = test::out_dir() / "starter_sheet.png";
  ASSERT_TRUE(cv::imwrite(out.string(), sheet));
  std::cout << "contact sheet: " << out.string() << "\n";
}

}  // namespace
}  // namespace zandolo
